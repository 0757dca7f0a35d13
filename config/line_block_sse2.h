#ifndef VALKORIS_CONFIG_LINE_BLOCK_SSE2_H
#define VALKORIS_CONFIG_LINE_BLOCK_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "config/line_block.h"
#include "config/line_block_words.h"

namespace valkoris {

// The marks of a block with SSE2, which every processor of this kind has;
// on processors with AVX2 the lines are found in config/line_pair_avx2.cpp,
// a file built for them, with 32 bytes to a compare.

struct TextLines;
struct LentLine;
namespace record_scan {
struct Wanted;
}

// Whether the processor has AVX2, and the bit instructions of BMI and BMI2
// that come with it (read once at start-up by the compiler's
// runtime; asking is a load).
inline bool WideLineBlocks() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// LendLinePair, MarkLineBlock and the lookup's pass over refused records
// (config/record_scan.h) with AVX2: only when WideLineBlocks().
bool LendLinePairWide(TextLines& lines, std::size_t firstRoom, std::size_t secondRoom,
                      LentLine& first, LentLine& second);
LineBlock MarkLineBlockWide(const unsigned char* data);
RecordBlock MarkRecordBlockWide(const unsigned char* data, unsigned char first,
                                unsigned char second);
bool LendRecordWide(TextLines& lines, const record_scan::Wanted& wanted, LentLine& header,
                    LentLine& entry, long& lineNumber, std::int32_t& lastMandant);

inline std::uint64_t MaskBits(__m128i mask, unsigned part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(mask)))
         << (16 * part);
}

inline LineBlock MarkLineBlock(const unsigned char* data) {
  LineBlock block = {0, 0, 0};
  __m128i anyControl = _mm_setzero_si128();
  __m128i controls[4];
  for (unsigned part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
    const __m128i lineFeeds = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    // A byte at most 0x1F is its own minimum with 0x1F.
    controls[part] = _mm_andnot_si128(
        lineFeeds, _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes));
    anyControl = _mm_or_si128(anyControl, controls[part]);
    block.lineFeeds |= MaskBits(lineFeeds, part);
    block.separators |= MaskBits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')), part);
  }
  // Most blocks hold no other control byte: their places are only wanted
  // when there is one.
  if (_mm_movemask_epi8(anyControl) != 0) {
    for (unsigned part = 0; part < 4; ++part) {
      block.controls |= MaskBits(controls[part], part);
    }
  }
  return block;
}

template <bool kTwo>
inline RecordBlock MarkRecordBlock(const unsigned char* data, unsigned char first,
                                   unsigned char second) {
  RecordBlock block = {0, 0, 0, 0};
  __m128i anyStop = _mm_setzero_si128();
  __m128i stops[4];
  for (unsigned part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part + 1));
    const __m128i lineFeeds = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    block.lineFeeds |= MaskBits(lineFeeds, part);
    block.separators |= MaskBits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')), part);
    // A byte's distance above "1" plus 0x77, held at 0xFF, has its high bit
    // set when the byte is no digit 1 to 9 (the distance is 9 or more).
    const __m128i above = _mm_sub_epi8(next, _mm_set1_epi8('1'));
    __m128i unusual =
        _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(first))),
                     _mm_and_si128(_mm_adds_epu8(above, _mm_set1_epi8(0x77)), lineFeeds));
    if (kTwo) {
      unusual =
          _mm_or_si128(unusual, _mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(second))));
    }
    block.unusual |= MaskBits(unusual, part);
    stops[part] = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x1A)));
    anyStop = _mm_or_si128(anyStop, stops[part]);
  }
  if (_mm_movemask_epi8(anyStop) != 0) {
    for (unsigned part = 0; part < 4; ++part) {
      block.stops |= MaskBits(stops[part], part);
    }
  }
  return block;
}

}  // namespace valkoris

#endif
