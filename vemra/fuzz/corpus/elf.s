.section .rodata,"a",@progbits
.align 2
.type t,@object
.size t, 8
t: .long 1, 2
.text
.globl f
.type f,@function
f:
.cfi_startproc
  lwz 3, t@l(9)
  addis 9, 0, t@ha
  bl g
  blr
.cfi_endproc
.size f, .-f
