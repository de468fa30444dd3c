.text
.long 1
.text 2
.long 2
.text 1
.data 3
.fill 2, 4, 0x11223344
.p2alignw 3, 0x1234
.org 64, 0xaa
.struct 4
f: .space 2
.data
.long f
