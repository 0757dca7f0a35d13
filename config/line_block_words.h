#ifndef VALKORIS_CONFIG_LINE_BLOCK_WORDS_H
#define VALKORIS_CONFIG_LINE_BLOCK_WORDS_H

#include <cstdint>

#include "config/line_block.h"

namespace valkoris {

namespace line_block {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of word that equals c, and no other bit. Exact:
// no carry crosses from one byte into the next.
inline std::uint64_t Equal(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kEachByte * c);
  return ~(((x & kLowBits) + kLowBits) | x | kLowBits);
}

// The same for the bytes below 0x20.
inline std::uint64_t Control(std::uint64_t word) {
  return ~(((word & kLowBits) + kEachByte * (0x80 - 0x20)) | word) & kHighBits;
}

// The same for the bytes from low to high, both below 0x80.
inline std::uint64_t InRange(std::uint64_t word, unsigned char low, unsigned char high) {
  const std::uint64_t seven = word & kLowBits;
  const std::uint64_t atLeastLow = seven + kEachByte * (0x80 - low);
  const std::uint64_t aboveHigh = seven + kEachByte * (0x7F - high);
  return atLeastLow & ~aboveHigh & ~word & kHighBits;
}

// The high bits of the eight bytes as bits 0 to 7, byte 0 first.
inline std::uint64_t Gather(std::uint64_t highBits) {
  return ((highBits >> 7) * 0x0102040810204080ull) >> 56;
}

inline std::uint64_t Load(const unsigned char* data) {
  std::uint64_t word = 0;
  for (unsigned k = 0; k < 8; ++k) {
    word |= static_cast<std::uint64_t>(data[k]) << (8 * k);
  }
  return word;
}

}  // namespace line_block

// The marks of a block eight bytes at a time in a 64-bit word, which any
// processor can: the way of the processors without a vector unit the build
// knows, and what the tests hold the faster ways against.
inline LineBlock MarkLineBlockInWords(const unsigned char* data) {
  LineBlock block = {0, 0, 0};
  for (unsigned part = 0; part < 8; ++part) {
    const std::uint64_t word = line_block::Load(data + 8 * part);
    const std::uint64_t lineFeeds = line_block::Equal(word, '\n');
    block.lineFeeds |= line_block::Gather(lineFeeds) << (8 * part);
    block.separators |= line_block::Gather(line_block::Equal(word, ';')) << (8 * part);
    block.controls |= line_block::Gather(line_block::Control(word) & ~lineFeeds) << (8 * part);
  }
  return block;
}

// The number of bits set, by the word's halves, quarters and so on, which
// any processor can without a call into the compiler's runtime.
inline unsigned CountLineBlockBits(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ull;
  bits = (bits & 0x3333333333333333ull) + ((bits >> 2) & 0x3333333333333333ull);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((bits * line_block::kEachByte) >> 56);
}

// The record marks the same way; kTwo: either of first and second.
template <bool kTwo>
inline RecordBlock MarkRecordBlockInWords(const unsigned char* data, unsigned char first,
                                          unsigned char second) {
  RecordBlock block = {0, 0, 0, 0};
  for (unsigned part = 0; part < 8; ++part) {
    const std::uint64_t word = line_block::Load(data + 8 * part);
    const std::uint64_t next = line_block::Load(data + 8 * part + 1);
    const std::uint64_t lineFeeds = line_block::Equal(word, '\n');
    std::uint64_t unusual =
        line_block::Equal(next, first) | (lineFeeds & ~line_block::InRange(next, '1', '9'));
    if (kTwo) {
      unusual |= line_block::Equal(next, second);
    }
    block.lineFeeds |= line_block::Gather(lineFeeds) << (8 * part);
    block.separators |= line_block::Gather(line_block::Equal(word, ';')) << (8 * part);
    block.unusual |= line_block::Gather(unusual) << (8 * part);
    block.stops |= line_block::Gather(line_block::Equal(word, 0) | line_block::Equal(word, 0x1A))
                   << (8 * part);
  }
  return block;
}

}  // namespace valkoris

#endif
