/*
 * Folds the channel records of several locations into one row per channel and names, from those
 * rows alone, the dat that should go next. AddChannel has to run for the records first, since the
 * picks and limit checks read nothing but the rows, the open dats, the filter and, for time spans,
 * the index. The picks differ in the condition they hand to OldestAmong, while OwnLimitsReached
 * and FindExpired share IsBeyondLimit. A result is a copy of a row's oldest dat, or nothing;
 * taking the dat is left to the caller.
 */
#include "storage/recycling/channel_summary_table.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/bytes.h"
#include "foundation/check.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "host/server_id_map.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 59;

// A dat's name tells when it begins, and it ends within that day.
constexpr int64_t kUnindexedMarginHours = 24;

// The comparison is strict: with 2 hours the difference must pass 7,200,000 ms, so a time exactly
// 2 hours back is not older yet.
bool IsOlderThan(const _ZATIME& time, int64_t hours, const _ZATIME& now) {
  return ZaTimeDiff64(time, now) > static_cast<uint64_t>(hours * kMsPerHour);
}

void Merge(ChannelListRow& into, const ChannelListRow& other) {
  into.oldestDatId = std::min(into.oldestDatId, other.oldestDatId);
  into.newestDatId = std::max(into.newestDatId, other.newestDatId);
  into.oldestTime = std::min(into.oldestTime, other.oldestTime);
  into.newestTime = std::max(into.newestTime, other.newestTime);
  into.bytes += other.bytes;
}

}  // namespace

void ChannelSummaryTable::AddChannel(const ChannelRecord& record) {
  // A record without dats has no oldest or newest to dereference. Skipping it also means that each
  // row stands for at least one dat, which the picks rely on when they read `row.oldest`.
  if (record.DatCount() == 0) return;
  const RecycleAttributes& attributes = record.Attributes();
  const ChannelSummary added{*record.GetOldest(),      *record.GetNewest(), record.DatCount(),
                             attributes.timeSpanHours, record.State(),      attributes.sizeLimitMB};
  // An existing row is left untouched, so limits and state stay those of the first record added.
  // Later records only widen the range and raise the count: 3 dats numbered 5 to 9 and 4 dats
  // numbered 2 to 7 give oldest 2, newest 9, count 7.
  const auto [position, isNew] = m_rows.try_emplace(record.Key(), added);
  if (isNew) return;

  ChannelSummary& row = position->second;
  CheckSameAttributes(row, record);
  if (added.oldest.seq < row.oldest.seq) row.oldest = added.oldest;
  if (added.newest.seq > row.newest.seq) row.newest = added.newest;
  row.fileCount += added.fileCount;
}

// One configuration sets all records of a channel.
void ChannelSummaryTable::CheckSameAttributes(const ChannelSummary& row,
                                              const ChannelRecord& record) const {
  const RecycleAttributes& attributes = record.Attributes();
  // Across all groups only the time span has to agree. Size limits of 100 and 200 for one channel
  // pass there but fail within one group.
  const bool agree = row.timeSpanHours == attributes.timeSpanHours &&
                     (m_scope == Scope::kAllGroups ||
                      (row.state == record.State() && row.sizeLimitMB == attributes.sizeLimitMB));
  if (!agree) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d %d (%d %d %d)/(%d %d %d)",
                          ToString(record.Key()).c_str(), record.Location(), record.DatCount(),
                          row.timeSpanHours, static_cast<int>(row.state), row.sizeLimitMB,
                          attributes.timeSpanHours, static_cast<int>(record.State()),
                          attributes.sizeLimitMB);
  }
  FV_CHECK(agree);
}

template <class Eligible>
std::optional<ZaFileInfo> ChannelSummaryTable::OldestAmong(Eligible eligible) const {
  std::optional<ZaFileInfo> oldest;
  for (const auto& [channel, row] : m_rows) {
    // The caller's filter runs last, and only for a row that would improve on the best so far. A
    // row whose oldest dat cannot be given is passed over whole; its second oldest is not tried.
    if ((!oldest || row.oldest.seq < oldest->seq) && eligible(row) && CanGive(row)) {
      oldest = row.oldest;
    }
  }
  return oldest;
}

// An extinct channel can give its very last dat. A non-IRC one stops at the minimum: with
// `minimum` 3 it gives from 4 dats but not from 3.
std::optional<ZaFileInfo> ChannelSummaryTable::PickExtinctOrNonIrc(int minimum) const {
  return OldestAmong([minimum](const ChannelSummary& row) {
    return row.state == ChannelRecycleState::kExtinct ||
           (row.state == ChannelRecycleState::kNonIrc && row.fileCount > minimum);
  });
}

std::optional<ZaFileInfo> ChannelSummaryTable::PickOwnIrc(const ChannelKey& channel,
                                                          int minimum) const {
  return OldestAmong([&](const ChannelSummary& row) {
    return row.oldest.chdef == channel && row.state == ChannelRecycleState::kIrc &&
           row.fileCount > minimum;
  });
}

std::optional<ZaFileInfo> ChannelSummaryTable::PickUrgedExtinct() const {
  return OldestAmong(
      [](const ChannelSummary& row) { return row.state == ChannelRecycleState::kUrgedExtinct; });
}

std::optional<ZaFileInfo> ChannelSummaryTable::PickOldest() const {
  if (auto dat = OldestAmong([](const ChannelSummary&) { return true; })) return dat;
  std::optional<ZaFileInfo> oldest;
  if (!m_filter.lastResort) return oldest;
  // This pass asks MayTake instead of CanGive, so it drops only the test for pinned dats. Open
  // dats and those that `mayGive` refuses stay out of reach here too.
  for (const auto& [channel, row] : m_rows) {
    if ((!oldest || row.oldest.seq < oldest->seq) && MayTake(row)) {
      oldest = row.oldest;
    }
  }
  return oldest;
}

OwnLimits ChannelSummaryTable::OwnLimitsReached(const channel_info& requester, const _ZATIME& now,
                                                const ChannelKeyList& indexed) const {
  const auto found = m_rows.find(requester.channel);
  // A channel without a row has nothing recorded, so it gets zero counts and no surplus, and its
  // limits are not compared.
  if (found == m_rows.end()) return {};
  const ChannelSummary& row = found->second;
  const bool agree =
      row.sizeLimitMB == requester.sizeLimitMb && row.timeSpanHours == requester.timeSpanLimitHours;
  if (!agree) {
    m_services.hub.Notify(Here(kSourceFile), "%s %d %d %s %d %d",
                          ToString(row.oldest.chdef).c_str(), row.sizeLimitMB, row.timeSpanHours,
                          ToString(requester.channel).c_str(), requester.sizeLimitMb,
                          requester.timeSpanLimitHours);
  }
  FV_CHECK(agree);

  OwnLimits limits;
  limits.fileCount = row.fileCount;
  limits.recordedHours = ZaTimeDiff64(row.oldest.clock, row.newest.clock) / kMsPerHour;
  // The count includes the dat about to be added. An empty surplus does not prove that the channel
  // is within its limits, as CanGive may have refused its oldest dat.
  if (IsBeyondLimit(row, row.fileCount + 1, now, indexed) && CanGive(row)) {
    limits.surplus = row.oldest;
  }
  return limits;
}

std::optional<ZaFileInfo> ChannelSummaryTable::FindExpired(size_t start, const _ZATIME& now,
                                                           const ChannelKeyList& indexed) const {
  // Without rows the modulo below would divide by zero.
  if (m_rows.empty()) return std::nullopt;
  // With 5 rows and `start` 7 the search visits rows 2, 3, 4, 0 and 1, each once.
  auto position = std::next(m_rows.begin(), static_cast<ptrdiff_t>(start % m_rows.size()));
  for (size_t visited = 0; visited < m_rows.size(); ++visited) {
    const ChannelSummary& row = position->second;
    if (IsBeyondLimit(row, row.fileCount, now, indexed) && CanGive(row)) return row.oldest;
    if (++position == m_rows.end()) position = m_rows.begin();
  }
  return std::nullopt;
}

bool ChannelSummaryTable::IsBeyondLimit(const ChannelSummary& row, int fileCount,
                                        const _ZATIME& now, const ChannelKeyList& indexed) const {
  // A limit of zero or less means none, and a total equal to the limit is still within it. The
  // products are 64-bit because 4096 MB is already 4,294,967,296 bytes, too much for 32 bits.
  if (row.sizeLimitMB > 0 &&
      row.sizeLimitMB * int64_t{kMiB} < int64_t{fileCount} * kStorageFileSize) {
    return true;
  }
  return row.timeSpanHours > 0 && TimeSpanReached(row, now, indexed);
}

// A dat expires with its last frame. The index knows when that is for its own oldest dat, which
// also settles the case of an older dat (if expired) or a newer one (if not).
bool ChannelSummaryTable::TimeSpanReached(const ChannelSummary& row, const _ZATIME& now,
                                          const ChannelKeyList& indexed) const {
  const ZaFileInfo& dat = row.oldest;
  if (dat.clock > now) return false;
  // Say the index names dat 10 as its oldest. If 10 has expired, dat 9 has too, once it is
  // settled, while 11 goes on to the test by name. If 10 has not expired, 11 stays and 9 goes on
  // to that test.
  if (const ChannelKeyEntry* entry = indexed.Find(m_services.aliases.Master(dat.chdef))) {
    const bool indexedExpired = IsOlderThan(entry->oldestEnd, row.timeSpanHours, now);
    if (indexedExpired && dat.seq <= entry->oldestDatSeq && m_openDats.IsSettled(dat.seq)) {
      return true;
    }
    if (!indexedExpired && dat.seq >= entry->oldestDatSeq) return false;
  }
  // With a limit of 48 hours the dat must have begun more than 72 hours ago; having ended within
  // 24 hours of its start, its last frame is then past the limit.
  return IsOlderThan(dat.clock, row.timeSpanHours + kUnindexedMarginHours, now);
}

std::vector<ChannelListRow> ChannelSummaryTable::ListChannels() const {
  std::vector<ChannelListRow> list;
  // Holds indexes into `list`, not references, because push_back may move the rows.
  std::map<ChannelKey, size_t> positions;
  for (const auto& [channel, row] : m_rows) {
    const ChannelListRow listed{.channel = m_services.aliases.Master(channel),
                                .oldestDatId = row.oldest.seq,
                                .newestDatId = row.newest.seq,
                                .oldestTime = row.oldest.clock,
                                .newestTime = row.newest.clock,
                                .bytes = static_cast<uint64_t>(row.fileCount) * kStorageFileSize};
    const auto [position, isNew] = positions.try_emplace(listed.channel, list.size());
    if (isNew) {
      list.push_back(listed);
    } else {
      Merge(list[position->second], listed);
    }
  }
  return list;
}

std::map<ChannelKey, _ZATIME> ChannelSummaryTable::CollectTimeSpanCutoffs(
    const _ZATIME& now) const {
  std::map<ChannelKey, _ZATIME> cutoffs;
  for (const auto& [channel, row] : m_rows) {
    // A channel without a limit gets no entry, so a missing key means no cutoff. Keys are the
    // channels as recorded, not their masters as in ListChannels.
    if (row.timeSpanHours > 0) {
      cutoffs[channel] =
          ZaTimeSubSpan64(now, static_cast<uint64_t>(row.timeSpanHours * kMsPerHour));
    }
  }
  return cutoffs;
}

}  // namespace fv
