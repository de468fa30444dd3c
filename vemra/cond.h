// Conditional assembly.
//
// Interim: only the end-of-input check exists, and it finds nothing open,
// since no directive is read yet.
#pragma once

// Reports a conditional left open at macro nesting nest or deeper (-1: at
// the end of all input).
void cond_finish_check(int nest);
