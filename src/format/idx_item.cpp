/*
 * Builds and checks the heads of idx item records, whose sizes follow from the section's I-block
 * and frame counts.
 */
#include "format/idx_item.h"

#include "format/dat_checks.h"

namespace fv {
namespace {

bool IsItemSize(uint32_t size) { return size >= kMinIdxItemSize && size % kDatAlignment == 0; }

}  // namespace

bool IdxItemHead::Check() const {
  // A psize of 0 is accepted because the first record has none before it.
  return magic == kIdxItemMagic && IsItemSize(csize) && sectionIndex >= 0 &&
         (psize == 0 || IsItemSize(psize));
}

bool IdxItemHead::CheckWithSection(Form version, const ChannelKey& channel) const {
  // The section's own dat_seq is passed as the expected one, so a caller that knows the number
  // must compare it itself.
  return Check() && IsSectionInfoValid(section, version, section.dat_seq, channel) &&
         csize == IdxItemSize(section.iblock_count, section.frame_count);
}

IdxItemHead MakeIdxItemHead(uint32_t previousSize, int32_t sectionIndex, const _ZATIME& datClock,
                            const FILE_TAIL_ITEM& section) {
  return {.psize = previousSize,
          .csize = static_cast<uint32_t>(IdxItemSize(section.iblock_count, section.frame_count)),
          .sectionIndex = sectionIndex,
          .dat_clock = datClock,
          .section = section};
}

}  // namespace fv
