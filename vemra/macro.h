// Macros and repeat blocks.
//
// Interim: only the start-up call exists; the macro layer brings the
// tables and the expression callback the driver hands it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vemra/sb.h"

// Reads one expression of text at index; returns the index after it.
using macro_expr_fn = size_t (*)(const char* message, size_t index, sb* text, int64_t* value);

void macro_init(int alternate, int mri, int strip_at, macro_expr_fn expression);
