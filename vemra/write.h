// The object writer.
//
// Interim: no symbols, fragments or fix-ups exist yet, so the writer only
// takes the two internal sections out of the output, hands over the bytes
// of the interim fragments and makes sure no section asks for relocations.
#pragma once

#include <cstdio>

void write_object_file();
void write_print_statistics(FILE* file);
