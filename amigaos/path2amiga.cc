#include <cstring>

#include "amigaos/pathrin.h"

namespace {

char tmppath[4096];

// Removes count characters at p, moving the rest and its terminator left.
void erase(char* p, size_t count) { std::memmove(p, p + count, std::strlen(p + count) + 1); }

bool is_separator(char c) { return c == '/' || c == ':'; }

}  // namespace

const char* Path2Amiga(const char* path) {
  if (path == nullptr) return nullptr;
  if (*path == '\0') return path;
  if (std::strlen(path) >= sizeof tmppath) return nullptr;
  std::memset(tmppath, 0, sizeof tmppath);
  std::strcpy(tmppath, path);
  convertPath2Amiga(tmppath);
  return tmppath;
}

void convertPath2Amiga(char* path) {
  char* p = path;
  for (;;) {
    p = std::strchr(p, '/');
    if (p == nullptr) return;
    // AmigaDOS names a volume's root by "name:" alone.
    if (p != path && p[-1] == ':') {
      erase(p, 1);
      continue;
    }
    char* next = std::strchr(p + 1, '/');
    if (next == nullptr) {
      ++p;  // a last component, "." and ".." too, stays
      continue;
    }
    const size_t segment = static_cast<size_t>(next - p);
    if (segment == 3 && p[1] == '.' && p[2] == '.') {
      // "/.." undoes the component before it, back to the '/' or ':' in
      // front of that component; with none, to the start of the path.
      char* q = p == path ? path : p - 1;
      while (q > path && !is_separator(*q)) --q;
      if (is_separator(*q)) {
        erase(q + 1, static_cast<size_t>(next - q) - 1);
        p = q;
      } else {
        erase(path, static_cast<size_t>(next - path) + 1);
        p = path;
      }
    } else if (segment == 2 && p[1] == '.') {
      erase(p, 2);
    } else if (segment == 1) {
      erase(p, 1);
    } else {
      ++p;
    }
  }
}
