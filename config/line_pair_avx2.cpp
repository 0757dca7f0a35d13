// The lines of a record, and the lookup's pass over the records it
// refuses, found by the marks of 64-byte blocks made with AVX2, for
// processors that have it (WideLineBlocks()). This file alone is
// built with AVX2 allowed: everything in it is its own, so that no other
// code is built for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "config/line_block.h"
#include "config/line_pair.h"
#include "config/record_scan.h"
#include "config/text_lines.h"

namespace valkoris {

namespace {

inline std::uint64_t Bits(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

struct WideMarks {
  static LineBlock Mark(const unsigned char* data) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i separator = _mm256_set1_epi8(';');
    const __m256i lastControl = _mm256_set1_epi8(0x1F);
    const __m256i lowFeeds = _mm256_cmpeq_epi8(low, lineFeed);
    const __m256i highFeeds = _mm256_cmpeq_epi8(high, lineFeed);
    // A byte at most 0x1F is its own minimum with 0x1F.
    const __m256i lowControls =
        _mm256_andnot_si256(lowFeeds, _mm256_cmpeq_epi8(_mm256_min_epu8(low, lastControl), low));
    const __m256i highControls =
        _mm256_andnot_si256(highFeeds, _mm256_cmpeq_epi8(_mm256_min_epu8(high, lastControl), high));
    LineBlock block = {Bits(lowFeeds, highFeeds),
                       Bits(_mm256_cmpeq_epi8(low, separator), _mm256_cmpeq_epi8(high, separator)),
                       0};
    // Most blocks hold no other control byte.
    const __m256i anyControl = _mm256_or_si256(lowControls, highControls);
    if (!_mm256_testz_si256(anyControl, anyControl)) {
      block.controls = Bits(lowControls, highControls);
    }
    return block;
  }

  // The processors with AVX2 count bits with one instruction.
  static unsigned Count(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
  }

  template <bool kTwo>
  static RecordBlock Records(const unsigned char* data, unsigned char first, unsigned char second) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    const __m256i lowNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
    const __m256i highNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 33));
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i separator = _mm256_set1_epi8(';');
    const __m256i one = _mm256_set1_epi8('1');
    const __m256i notDigit = _mm256_set1_epi8(0x77);
    const __m256i firstWanted = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i lowAbove = _mm256_sub_epi8(lowNext, one);
    const __m256i highAbove = _mm256_sub_epi8(highNext, one);
    // A stop byte is the one the table gives for its low four bits: 0x00
    // for 0, 0x1A for 0xA; no other byte equals its entry (a byte from 0x80
    // on looks up 0).
    const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0, 0, 0, 0, 0);
    const __m256i lowStops = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low);
    const __m256i highStops = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high);
    const __m256i lowFeeds = _mm256_cmpeq_epi8(low, lineFeed);
    const __m256i highFeeds = _mm256_cmpeq_epi8(high, lineFeed);
    // A line feed before a byte that is not a digit 1 to 9, or a byte before
    // a wanted text's first character. A byte's distance above "1" plus
    // 0x77, held at 0xFF, has its high bit set when the distance is 9 or
    // more: when the byte is no digit 1 to 9.
    __m256i lowUnusual =
        _mm256_or_si256(_mm256_cmpeq_epi8(lowNext, firstWanted),
                        _mm256_and_si256(_mm256_adds_epu8(lowAbove, notDigit), lowFeeds));
    __m256i highUnusual =
        _mm256_or_si256(_mm256_cmpeq_epi8(highNext, firstWanted),
                        _mm256_and_si256(_mm256_adds_epu8(highAbove, notDigit), highFeeds));
    if (kTwo) {
      const __m256i secondWanted = _mm256_set1_epi8(static_cast<char>(second));
      lowUnusual = _mm256_or_si256(lowUnusual, _mm256_cmpeq_epi8(lowNext, secondWanted));
      highUnusual = _mm256_or_si256(highUnusual, _mm256_cmpeq_epi8(highNext, secondWanted));
    }
    RecordBlock block = {
        Bits(lowFeeds, highFeeds),
        Bits(_mm256_cmpeq_epi8(low, separator), _mm256_cmpeq_epi8(high, separator)),
        Bits(lowUnusual, highUnusual), 0};
    const __m256i anyStop = _mm256_or_si256(lowStops, highStops);
    if (!_mm256_testz_si256(anyStop, anyStop)) {
      block.stops = Bits(lowStops, highStops);
    }
    return block;
  }
};

}  // namespace

bool LendLinePairWide(TextLines& lines, std::size_t firstRoom, std::size_t secondRoom,
                      LentLine& first, LentLine& second) {
  return line_pair::LendPair<WideMarks>(lines, firstRoom, secondRoom, first, second);
}

LineBlock MarkLineBlockWide(const unsigned char* data) { return WideMarks::Mark(data); }

RecordBlock MarkRecordBlockWide(const unsigned char* data, unsigned char first,
                                unsigned char second) {
  return WideMarks::Records<true>(data, first, second);
}

bool LendRecordWide(TextLines& lines, const record_scan::Wanted& wanted, LentLine& header,
                    LentLine& entry, long& lineNumber, std::int32_t& lastMandant) {
  return record_scan::LendRecord<WideMarks>(lines, wanted, header, entry, lineNumber, lastMandant);
}

}  // namespace valkoris
