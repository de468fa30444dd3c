.data
x: .long 1, 2, 3
.byte 255, -1
.short x - .
.globl g
.long g+4
.quad 5
.octa -1
