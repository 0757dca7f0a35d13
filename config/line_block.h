#ifndef VALKORIS_CONFIG_LINE_BLOCK_H
#define VALKORIS_CONFIG_LINE_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace valkoris {

// The bytes of a 64-byte block that the line reader stops at, one bit per
// byte (bit i for byte i). MarkLineBlock makes them the processor's fastest
// way: CMake picks config/line_block_sse2.h or config/line_block_generic.h,
// which text_lines.cpp includes as VALKORIS_LINE_BLOCK_HEADER.
constexpr std::size_t kLineBlockBytes = 64;

struct LineBlock {
  std::uint64_t lineFeeds;
  std::uint64_t separators;  // ";"
  std::uint64_t controls;    // bytes below 0x20 other than the line feed
};

// The marks of a block that the lookup's pass over whole blocks of records
// (config/record_scan.h) takes the records apart by: where lines end and
// fields are separated, where a client number may begin (the digits 1 to
// 9), and the bytes that stop a record's text (a zero byte, or 0x1A,
// which ends the file); these are marked only when the block holds one.
struct RecordBlock {
  std::uint64_t lineFeeds;
  std::uint64_t separators;  // ";"
  std::uint64_t leadingDigits;
  std::uint64_t stops;
};

}  // namespace valkoris

#endif
