#include "common/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace valkoris {

namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

TextBuffer::~TextBuffer() { std::free(data_); }

bool TextBuffer::Reserve(std::size_t extra) {
  if (failed_) {
    return false;
  }
  if (extra > limit_ - size_) {
    return false;
  }
  // One byte more for the terminating zero.
  if (data_ != nullptr && extra < capacity_ - size_) {
    return true;
  }
  const std::size_t needed = size_ + extra + 1;
  std::size_t wanted = capacity_ == 0 ? kFirstCapacity : capacity_;
  while (wanted < needed) {
    wanted = wanted > (limit_ + 1) / 2 ? limit_ + 1 : wanted * 2;
  }
  char* grown = static_cast<char*>(std::realloc(data_, wanted));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = wanted;
  return true;
}

void TextBuffer::Append(const char* text, std::size_t length) {
  if (failed_ || length == 0) {
    return;
  }
  if (!Reserve(length)) {
    if (failed_) {
      return;
    }
    // Beyond the limit: what fits, then nothing more.
    const std::size_t room = limit_ > size_ ? limit_ - size_ : 0;
    if (room > 0 && Reserve(room)) {
      std::memcpy(data_ + size_, text, room);
      size_ += room;
      data_[size_] = '\0';
    }
    failed_ = true;
    cut_ = true;
    return;
  }
  std::memcpy(data_ + size_, text, length);
  size_ += length;
  data_[size_] = '\0';
  SpillFull();
}

void TextBuffer::SendTo(TextSink sink, void* context, std::size_t chunk) {
  sink_ = sink;
  sinkContext_ = context;
  chunk_ = chunk;
  SpillFull();
}

void TextBuffer::SpillFull() {
  if (sink_ != nullptr && size_ >= chunk_) {
    Spill();
  }
}

void TextBuffer::Spill() {
  if (failed_ || size_ == 0) {
    return;
  }
  if (!sink_(sinkContext_, data_, size_)) {
    failed_ = true;
  }
  size_ = 0;
  data_[0] = '\0';
}

bool TextBuffer::Flush() {
  if (sink_ != nullptr) {
    Spill();
  }
  return !failed_;
}

void TextBuffer::Append(const char* text) { Append(text, std::strlen(text)); }

void TextBuffer::TrimTrailingSpace() {
  while (size_ > 0 && static_cast<unsigned char>(data_[size_ - 1]) <= ' ') {
    data_[--size_] = '\0';
  }
}

void TextBuffer::Clear() {
  size_ = 0;
  failed_ = false;
  cut_ = false;
  if (data_ != nullptr) {
    data_[0] = '\0';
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
  const auto wanted = static_cast<std::size_t>(length);
  if (wanted < sizeof piece) {
    Append(piece, wanted);
    return;
  }
  // A longer piece is written straight into the buffer, or cut at the limit.
  if (!Reserve(wanted)) {
    if (!failed_) {
      Append(piece, sizeof piece - 1);
      failed_ = true;
      cut_ = true;
    }
    return;
  }
  va_start(args, format);
  std::vsnprintf(data_ + size_, wanted + 1, format, args);
  va_end(args);
  size_ += wanted;
  SpillFull();
}

}  // namespace valkoris
