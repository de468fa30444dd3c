// Stabs debugging information.
//
// Interim: the generators the reader calls exist and emit nothing.
#pragma once

void stabs_generate_asm_file();
void stabs_generate_asm_lineno();
void stabs_generate_asm_func(const char* funcname, const char* startlabname);
void stabs_generate_asm_endfunc(const char* funcname, const char* startlabname);
