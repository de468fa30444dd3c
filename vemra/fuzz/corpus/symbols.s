x = 5
y == x + 1
.set z, y
.equiv w, 2
.comm c, 8
.lcomm l, 4
.weakref a, b
.data
.long a, c, z
1: .long 1b, 2f
2:
.reloc 0, R_PPC_ADDR32, w
.linefile 5 "f.s" 1
.gnu_attribute 4, 1
