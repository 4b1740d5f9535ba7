#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "framevault/channel_list.h"
#include "storage/recycling/channel_key_list.h"
#include "storage/recycling/channel_record.h"
#include "storage/recycling/open_dats.h"

namespace fv {

// One channel's dats over several locations.
struct ChannelSummary {
  ZaFileInfo oldest;
  ZaFileInfo newest;
  int fileCount = 0;
  int32_t timeSpanHours = 0;
  // These two mean something only within one group.
  ChannelRecycleState state = ChannelRecycleState::kExtinct;
  int32_t sizeLimitMB = 0;
};

// How a channel stands against its own limits.
struct OwnLimits {
  std::optional<ZaFileInfo> surplus;  // its oldest dat, when a limit is reached
  int fileCount = 0;
  uint64_t recordedHours = 0;
};

// Which oldest dats the picks of one decision may take, beyond those that are being written. A dat
// that a reader holds, or whose reuse this request found refused, stays where it is: taken, it
// would leave the index while it is still being read.
struct SummaryFilter {
  std::function<bool(const ZaFileInfo& dat, const ChannelSummary& row)> mayGive;
  // Whether PickOldest may fall back on a dat that may not be renamed, when no other is left.
  bool lastResort = true;
};

// A row for each channel with dats on some locations: what the recycle policy and the expiry choose
// from. It is made for one decision and does not follow later changes. "Oldest" is the smallest
// sequence number, and a dat that is being written is never chosen.
class ChannelSummaryTable {
 public:
  enum class Scope { kOneGroup, kAllGroups };

  ChannelSummaryTable(const StorageServices& services, const OpenDats& openDats, Scope scope,
                      SummaryFilter filter = {})
      : m_services(services), m_openDats(openDats), m_scope(scope), m_filter(std::move(filter)) {}

  void AddChannel(const ChannelRecord& record);

  // ---- Within one group. A recorded channel gives a dat only while it has more than `minimum`.

  std::optional<ZaFileInfo> PickExtinctOrNonIrc(int minimum) const;
  std::optional<ZaFileInfo> PickOwnIrc(const ChannelKey& channel, int minimum) const;
  std::optional<ZaFileInfo> PickUrgedExtinct() const;
  // The last resort, which takes a dat that may not be renamed when no other is left.
  std::optional<ZaFileInfo> PickOldest() const;

  // A size limit is reached when one more dat would pass it.
  OwnLimits OwnLimitsReached(const channel_info& requester, const _ZATIME& now,
                             const ChannelKeyList& indexed) const;

  // The oldest dat of a channel that is beyond a limit. The search begins at row `start` and wraps,
  // so that a caller can take from the channels in turn.
  std::optional<ZaFileInfo> FindExpired(size_t start, const _ZATIME& now,
                                        const ChannelKeyList& indexed) const;

  // ---- In either scope

  // Slaves are merged into their masters.
  std::vector<ChannelListRow> ListChannels() const;

  // For each channel with a time-span limit, `now` less that limit.
  std::map<ChannelKey, _ZATIME> CollectTimeSpanCutoffs(const _ZATIME& now) const;

 private:
  template <class Eligible>
  std::optional<ZaFileInfo> OldestAmong(Eligible eligible) const;
  void CheckSameAttributes(const ChannelSummary& row, const ChannelRecord& record) const;
  bool CanGive(const ChannelSummary& row) const {
    return !m_openDats.IsPinned(row.oldest.seq) && MayTake(row);
  }
  bool MayTake(const ChannelSummary& row) const {
    return !m_openDats.Contains(row.oldest.seq) &&
           (!m_filter.mayGive || m_filter.mayGive(row.oldest, row));
  }
  bool IsBeyondLimit(const ChannelSummary& row, int fileCount, const _ZATIME& now,
                     const ChannelKeyList& indexed) const;
  bool TimeSpanReached(const ChannelSummary& row, const _ZATIME& now,
                       const ChannelKeyList& indexed) const;

  const StorageServices& m_services;
  const OpenDats& m_openDats;
  Scope m_scope;
  SummaryFilter m_filter;
  std::map<ChannelKey, ChannelSummary> m_rows;
};

}  // namespace fv
