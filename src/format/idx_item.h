#pragma once

#include <cstddef>
#include <cstdint>

#include "format/dat_records.h"
#include "framevault/types.h"

namespace fv {

inline constexpr uint32_t kIdxItemMagic = 0xDEDEDEDE;

// Begins the record of one section in an idx file. The section's I-block table, with its closing
// row, and its frame table follow directly, without markers.
struct IdxItemHead {
  // Checks the head's own words; `section` is for IsSectionInfoValid.
  [[nodiscard]] bool Check() const;
  // Also checks `section`, and that `csize` is the size of its record.
  [[nodiscard]] bool CheckWithSection(Form version, const ChannelKey& channel) const;

  uint32_t magic = kIdxItemMagic;
  uint32_t psize = 0;        // size of the record before this one; 0 for the first
  uint32_t csize = 0;        // size of this record
  int32_t sectionIndex = 0;  // within its dat
  _ZATIME dat_clock;
  FILE_TAIL_ITEM section;
};
static_assert(sizeof(IdxItemHead) == 144);
static_assert(offsetof(IdxItemHead, section) == 32);

// The head and both tables.
constexpr uint64_t IdxItemSize(uint64_t iblockCount, uint64_t frameCount) {
  return sizeof(IdxItemHead) + IBlockTableSize(iblockCount) + frameCount * sizeof(FrameEntry);
}

inline constexpr uint32_t kMinIdxItemSize = IdxItemSize(1, 1);
static_assert(kMinIdxItemSize == 192);

// `section` must be valid, so that its record's size fits 32 bits.
IdxItemHead MakeIdxItemHead(uint32_t previousSize, int32_t sectionIndex, const _ZATIME& datClock,
                            const FILE_TAIL_ITEM& section);

}  // namespace fv
