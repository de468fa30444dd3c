# sum_words: the sum of r4 words at r3, in r3. sum_table: the sum of the
# table in .data. Assembled by korvo in the demo.

	.text
	.globl	sum_words
sum_words:
	li	5,0
	cmpwi	4,0
	beq	.Ldone
	mtctr	4
	addi	3,3,-4
.Lloop:
	lwzu	6,4(3)
	add	5,5,6
	bdnz	.Lloop
.Ldone:
	mr	3,5
	blr

	.globl	sum_table
sum_table:
	lis	3,table@ha
	addi	3,3,table@l
	li	4,4
	b	sum_words

	.data
table:
	.long	1, 2, 3, 4
