// Expressions.
//
// Interim: only the start-up call exists.
#pragma once

void expr_begin();
