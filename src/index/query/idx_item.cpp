/*
 * Decides whether two index items can both be true of the same dat.
 */
#include "index/query/idx_item.h"

#include <tuple>

namespace fv {

bool IdxItemsClash(const IdxItem& a, const IdxItem& b) {
  if (a.datId != b.datId) return false;
  if (a.locationIdx != b.locationIdx || a.entryMode != b.entryMode) return true;
  const auto description = [](const IdxItem& item) {
    return std::tie(item.startClock, item.idxSeq, item.idxPos, item.iblockPos, item.iblockInfoPos,
                    item.iblockCount, item.duration, item.frameCount);
  };
  // sectionExtra, source, datSeq and serverId are not compared, so a difference there is no clash.
  return a.sectionIdx == b.sectionIdx && description(a) != description(b);
}

}  // namespace fv
