#include "config/text_start.h"

#include <cstddef>

#include <fcntl.h>
#include <unistd.h>

#include "common/descriptor_io.h"
#include "common/secure_wipe.h"
#include "config/regular_file.h"

namespace valkoris {

TextStart ReadTextStart(const char* path) {
  int fd = -1;
  if (OpenRegularFile(path, &fd) != FileOpenResult::kOpened) {
    return TextStart::kPlain;
  }
  const TextStart found = ReadTextStartOf(fd);
  close(fd);
  return found;
}

TextStart ReadTextStartOf(int fd) {
  unsigned char start[4] = {};
  std::size_t got = 0;
  // A failed read keeps what came before it.
  static_cast<void>(ReadAll(fd, start, sizeof start, &got));
  TextStart found = TextStart::kPlain;
  if (got >= 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF) {
    found = TextStart::kUtf8Mark;
  } else if (got >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    found = TextStart::kUtf16LittleEndian;
  } else if (got >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    found = TextStart::kUtf16BigEndian;
  } else if (got == 4 && start[0] != 0 && start[1] == 0 && start[2] != 0 && start[3] == 0) {
    // Without a mark, two characters each followed by a zero byte.
    found = TextStart::kUtf16LittleEndian;
  } else if (got == 4 && start[0] == 0 && start[1] != 0 && start[2] == 0 && start[3] != 0) {
    found = TextStart::kUtf16BigEndian;
  }
  SecureWipe(start, sizeof start);
  return found;
}

const char* TextStartWords(TextStart start) {
  switch (start) {
    case TextStart::kPlain:
      return "plain bytes";
    case TextStart::kUtf8Mark:
      return "a UTF-8 byte-order mark (EF BB BF)";
    case TextStart::kUtf16LittleEndian:
      return "UTF-16, little-endian";
    case TextStart::kUtf16BigEndian:
      return "UTF-16, big-endian";
  }
  return "plain bytes";
}

}  // namespace valkoris
