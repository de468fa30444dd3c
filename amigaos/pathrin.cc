// pathrin: shows the AmigaDOS form of each Unix-style path on its command
// line.
#include <cstdio>

#include "amigaos/pathrin.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage %s PATH\nTo see conversion from Unix style to Amiga\n", argv[0]);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const char* converted = Path2Amiga(argv[i]);
    if (converted != nullptr)
      std::printf("\"%s\" => \"%s\"\n", argv[i], converted);
    else
      std::printf("\"%s\" => (path too long)\n", argv[i]);
  }
  return 0;
}
