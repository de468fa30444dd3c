// The parts of AmigaOS 4's newlib system library and pthreads library that
// vornel calls. On this host they are the host's own POSIX calls, under the
// same names and with the host's flag and errno values.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
