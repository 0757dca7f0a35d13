#ifndef VALKORIS_MONITOR_TEXT_BUFFER_H
#define VALKORIS_MONITOR_TEXT_BUFFER_H

#include <cstddef>

namespace valkoris {

// A growing text of the output. A failed allocation does not throw: the
// buffer remembers it (failed()), keeps what it had and ignores the rest,
// and the caller reports the output as not written.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void Append(const char* text, std::size_t length);
  void Append(const char* text);
  void AppendChar(char c) { Append(&c, 1); }
  // printf-style, in the C locale the programs never leave.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* data() const { return data_ == nullptr ? "" : data_; }
  std::size_t size() const { return size_; }
  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }
  // Drops spaces and control bytes at the end (a driver's message often
  // ends with a line feed).
  void TrimTrailingSpace();

 private:
  bool Reserve(std::size_t extra);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace valkoris

#endif
