# hello: prints a greeting through puts and returns 0.
# Assembled by korvo in the demo; the message's address is built with the
# usual @ha/@l pair, and a word table in .data holds it too.

	.text
	.globl	hello
hello:
	mflr	0
	stwu	1,-16(1)
	stw	0,20(1)
	lis	3,message@ha
	addi	3,3,message@l
	bl	puts
	li	3,0
	lwz	0,20(1)
	addi	1,1,16
	mtlr	0
	blr

	.data
	.globl	greeting
greeting:
	.long	message
	.short	message@ha
	.short	message@l
message:
	.byte	"Hello from korvo"
	.byte	10, 0
