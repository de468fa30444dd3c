// Unix-style paths in AmigaDOS form: "Work:/dir" is "Work:dir", "." and
// empty components vanish, and "dir/.." goes with the component it undoes.
#pragma once

// The converted path in a static buffer that the next call reuses; path
// itself when it is empty; null for null or a path of more than 4095
// characters.
const char* Path2Amiga(const char* path);

// Converts a writable path in place.
void convertPath2Amiga(char* path);
