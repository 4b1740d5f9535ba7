#include "format/idx_item.h"

namespace fv {
namespace {

bool IsItemSize(uint32_t size) { return size >= kMinIdxItemSize && size % kDatAlignment == 0; }

}  // namespace

bool IdxItemHead::Check() const {
  return magic == kIdxItemMagic && IsItemSize(csize) && sectionIndex >= 0 &&
         (psize == 0 || IsItemSize(psize));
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
