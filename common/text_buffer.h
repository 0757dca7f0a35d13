#ifndef VALKORIS_COMMON_TEXT_BUFFER_H
#define VALKORIS_COMMON_TEXT_BUFFER_H

#include <cstddef>

#include "common/printf_format.h"

namespace valkoris {

// The most a text buffer holds unless told otherwise: the output of tens of
// thousands of checked files fits many times over.
constexpr std::size_t kTextBufferDefaultLimit = std::size_t{64} * 1024 * 1024;

// Where a text goes as it grows: given each piece in order; false when the
// piece could not be taken (the text is then incomplete).
using TextSink = bool (*)(void* context, const char* text, std::size_t length);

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

  // From now on the text is handed to sink whenever the buffer holds chunk
  // bytes or more, and is then dropped from the buffer: a text of any size
  // (an output file) takes at most about chunk bytes of memory, and data()
  // holds only what has not been handed on. A sink that fails leaves the
  // buffer failed(), not cut().
  void SendTo(TextSink sink, void* context, std::size_t chunk);
  // Hands what the buffer holds to the sink. False when anything appended
  // is missing: now, earlier, or by an earlier failure of the buffer.
  bool Flush();

 private:
  // Room for extra more bytes; false (and failed) when there is none.
  bool Reserve(std::size_t extra);
  // Hands the text to the sink once the buffer holds a chunk.
  void SpillFull();
  void Spill();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t limit_;
  bool failed_ = false;
  bool cut_ = false;
  TextSink sink_ = nullptr;
  void* sinkContext_ = nullptr;
  std::size_t chunk_ = 0;
};

}  // namespace valkoris

#endif
