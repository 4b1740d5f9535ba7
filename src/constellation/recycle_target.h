#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "constellation/recorded_hour.h"
#include "foundation/sorted_table.h"
#include "framevault/types.h"

namespace fv {

// A channel that may be trimmed.
struct CnChannelSpan {
  ChannelKey channel;
  int32_t limitHours = 0;         // below 1: none
  std::optional<HourSpan> hours;  // empty when nothing is recorded
  int32_t retentionHours = 0;     // from its oldest hour to now; set by the selection
  bool marked = false;            // the selection chose it
};

// What the overview collection holds of each channel.
using OverviewList = ChannelTable<HourSpan>;

// Widens the channel's span to take in the hour.
inline void AddHour(OverviewList& overview, const ChannelKey& channel, const RecordedHour& hour) {
  if (HourSpan* span = overview.Find(channel)) {
    *span = {std::min(span->oldest, hour), std::max(span->newest, hour)};
  } else {
    overview.Insert(channel, {hour, hour});
  }
}

struct HourDeletion {
  bool documentsDeleted = true;
  bool dayRemoved = false;    // nothing is left of the hour's day
  bool channelEmpty = false;  // nor of the channel
};

// What the recycle worker needs of its controller. Each call takes the controller's lock.
class RecycleTarget {
 public:
  // The channels that record or have a limit, in order.
  virtual std::vector<CnChannelSpan> CollectChannelSpans() = 0;

  // Forgets the channel's hours up to and including this one, and deletes their documents.
  virtual HourDeletion DeleteHour(const ChannelKey& channel, const RecordedHour& hour) = 0;

  // Makes the index agree with the collection.
  virtual void CheckConsistency(const OverviewList& overview) = 0;

  virtual void DumpHostelStats() = 0;

 protected:
  ~RecycleTarget() = default;
};

}  // namespace fv
