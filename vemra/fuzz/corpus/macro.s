.macro m a, b=2
.long \a + \b
.endm
.data
.if 1
m 1
.else
m 3, 4
.endif
.rept 2
.byte 7
.endr
.irp x, 1, 2
.short \x
.endr
