#NO_APP
.data
#APP
  .long 1 # c
#NO_APP
.ascii "open
