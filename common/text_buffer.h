#ifndef VALKORIS_COMMON_TEXT_BUFFER_H
#define VALKORIS_COMMON_TEXT_BUFFER_H

#include <cstddef>

#include "common/printf_format.h"

namespace valkoris {

// The most a text buffer holds unless told otherwise: the output of tens of
// thousands of checked files fits many times over.
constexpr std::size_t kTextBufferDefaultLimit = std::size_t{64} * 1024 * 1024;

// A growing text, bounded by a limit. Nothing throws: a failed allocation,
// or text beyond the limit, leaves the buffer failed(): it keeps what it
// had (up to the limit; cut() says the limit was reached) and ignores the
// rest, and the caller treats the text as incomplete. data() is always
// terminated by a zero byte.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t limit = kTextBufferDefaultLimit) : limit_(limit) {}
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void Append(const char* text, std::size_t length);
  void Append(const char* text);
  void AppendChar(char c) { Append(&c, 1); }
  // printf-style, in the C locale the programs never leave.
  void Format(const char* format, ...) VALKORIS_PRINTF(2, 3);

  const char* data() const { return data_ == nullptr ? "" : data_; }
  std::size_t size() const { return size_; }
  // Something appended is missing: out of memory, or beyond the limit.
  bool failed() const { return failed_; }
  // The limit was reached: the text holds its first limit bytes.
  bool cut() const { return cut_; }
  void MarkFailed() { failed_ = true; }
  // Drops spaces and control bytes at the end (a driver's message often
  // ends with a line feed).
  void TrimTrailingSpace();
  // Empties the text and forgets an earlier failure; keeps the memory.
  void Clear();

 private:
  // Room for extra more bytes; false (and failed) when there is none.
  bool Reserve(std::size_t extra);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t limit_;
  bool failed_ = false;
  bool cut_ = false;
};

}  // namespace valkoris

#endif
