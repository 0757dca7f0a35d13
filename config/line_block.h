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

}  // namespace valkoris

#endif
