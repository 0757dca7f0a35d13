/*
 * Collects output text in one heap block that grows by doubling. Append and the long path of
 * Format first ask Reserve for room, which counts a terminating zero that size_ leaves out. Once
 * failed_ is set, Reserve refuses every later request, so nothing more is added.
 */
#include "monitor/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace valkoris {

TextBuffer::~TextBuffer() { std::free(data_); }

bool TextBuffer::Reserve(std::size_t extra) {
  if (failed_) {
    return false;
  }
  // One byte more for the terminating zero that data() callers may rely on.
  if (extra + 1 <= capacity_ - size_ && data_ != nullptr) {
    return true;
  }
  // With 4000 of 4096 bytes used, 200 more need 201 free, so wanted becomes 8192.
  std::size_t wanted = capacity_ == 0 ? 4096 : capacity_;
  while (wanted - size_ < extra + 1) {
    if (wanted > (static_cast<std::size_t>(-1) >> 2)) {
      failed_ = true;
      return false;
    }
    wanted *= 2;
  }
  char* grown = static_cast<char*>(std::realloc(data_, wanted));
  // A failed realloc leaves the old block valid, so data_ keeps the earlier text and the
  // destructor still frees it.
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = wanted;
  return true;
}

void TextBuffer::Append(const char* text, std::size_t length) {
  if (!Reserve(length)) {
    return;
  }
  std::memcpy(data_ + size_, text, length);
  size_ += length;
  data_[size_] = '\0';
}

void TextBuffer::Append(const char* text) { Append(text, std::strlen(text)); }

void TextBuffer::TrimTrailingSpace() {
  // Without the unsigned cast, UTF-8 bytes could count as negative and be trimmed too.
  while (size_ > 0 && static_cast<unsigned char>(data_[size_ - 1]) <= ' ') {
    data_[--size_] = '\0';
  }
}

void TextBuffer::Format(const char* format, ...) {
  char piece[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (length < 0) {
    failed_ = true;
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof piece) {
    Append(piece, static_cast<std::size_t>(length));
    return;
  }
  // A longer piece is written straight into the buffer.
  if (!Reserve(static_cast<std::size_t>(length))) {
    return;
  }
  // The first vsnprintf used up args, so the list must be started again.
  va_start(args, format);
  std::vsnprintf(data_ + size_, static_cast<std::size_t>(length) + 1, format, args);
  va_end(args);
  size_ += static_cast<std::size_t>(length);
}

}  // namespace valkoris
