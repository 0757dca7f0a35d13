/*
 * Makes a new folder from a name template, trying at most 100 generated names.
 */
#include "tests/windows/temp_folder.h"

#include <cstring>

#include <direct.h>
#include <io.h>

char* mkdtemp(char* pattern) {
  const std::size_t size = std::strlen(pattern) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[4096];
    if (size > sizeof name) {
      return nullptr;
    }
    // _mktemp_s overwrites the trailing X's, so each attempt needs a fresh copy of the pattern.
    std::memcpy(name, pattern, size);
    if (_mktemp_s(name, size) != 0) {
      return nullptr;
    }
    if (_mkdir(name) == 0) {
      std::memcpy(pattern, name, size);
      return pattern;
    }
  }
  return nullptr;
}
