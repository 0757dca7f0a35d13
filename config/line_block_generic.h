#ifndef VALKORIS_CONFIG_LINE_BLOCK_GENERIC_H
#define VALKORIS_CONFIG_LINE_BLOCK_GENERIC_H

#include "config/line_block_words.h"

namespace valkoris {

// On processors without a vector unit the build knows: eight bytes at a
// time in a 64-bit word.
inline LineBlock MarkLineBlock(const unsigned char* data) { return MarkLineBlockInWords(data); }
template <bool kTwo>
inline RecordBlock MarkRecordBlock(const unsigned char* data, unsigned char first,
                                   unsigned char second) {
  return MarkRecordBlockInWords<kTwo>(data, first, second);
}

struct TextLines;
struct LentLine;
namespace record_scan {
struct Wanted;
}

// No wider way here.
inline bool WideLineBlocks() { return false; }
inline bool LendLinePairWide(TextLines&, std::size_t, std::size_t, LentLine&, LentLine&) {
  return false;
}
inline LineBlock MarkLineBlockWide(const unsigned char* data) { return MarkLineBlock(data); }
inline RecordBlock MarkRecordBlockWide(const unsigned char* data, unsigned char first,
                                       unsigned char second) {
  return MarkRecordBlock<true>(data, first, second);
}
inline bool LendRecordWide(TextLines&, const record_scan::Wanted&, LentLine&, LentLine&, long&,
                           std::int32_t&) {
  return false;
}

}  // namespace valkoris

#endif
