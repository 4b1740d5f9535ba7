#pragma once

#include <map>

#include "format/file_info.h"
#include "foundation/check.h"
#include "framevault/types.h"

namespace fv {

// The spare file that each channel keeps reserved on one location for its next idx file, so that
// indexing a section need not recycle anything. A channel that is removed keeps its spare.
// Not thread-safe.
class ChannelTmpSlotTable {
 public:
  bool HasTmp(const ChannelKey& channel) const { return m_spares.contains(channel); }

  // The channel must have none yet.
  void SetTmp(const ChannelKey& channel, const ZaFileInfo& spare) {
    FV_CHECK(IsTmpFile(spare) && !HasTmp(channel));
    m_spares.emplace(channel, spare);
  }

  // The channel must have one.
  ZaFileInfo TakeTmp(const ChannelKey& channel) {
    const auto slot = m_spares.extract(channel);
    FV_CHECK(!slot.empty());
    return slot.mapped();
  }

 private:
  std::map<ChannelKey, ZaFileInfo> m_spares;
};

}  // namespace fv
