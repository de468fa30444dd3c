#NO_APP
.g 2
.kta
.if.ûÿÿÿ1
m 1
.ekkkkkkkkkkkkkkkkkkkk.macro endm
.data
.if.ûÿÿÿ1
m 1
.else
m 4, 4
.Índif
.rept 2
.byte 7
.enndif
.rept 2
.byte 7
.endr
.ikkkkkrp x, 1, 2
.short \#x
.endrkkk
kk