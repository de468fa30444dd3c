.data
.ascii "a\x41\101", <66>
.asciz "z"
.string16 "ab"
.float 0f:3fc00000
.uleb128 .L2-.L1
.L1: .space 20
.balign 8
.L2:
.sleb128 -1
