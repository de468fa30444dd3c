// The assembler's object stacks: the C library's obstack, allocating
// through the abort-on-exhaustion allocator.
#pragma once

#include <libiberty/libiberty.h>
#include <obstack.h>

#include <cstdlib>

#define obstack_chunk_alloc xmalloc
#define obstack_chunk_free free

// The library aligns the next free byte by arithmetic on a null pointer,
// which the undefined-behaviour checker rightly refuses; aligning relative
// to the object's base, which is itself aligned, gives the same address.
#undef __PTR_ALIGN
#define __PTR_ALIGN(B, P, A) __BPTR_ALIGN(B, P, A)
