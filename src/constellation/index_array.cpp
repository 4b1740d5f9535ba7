/*
 * Keeps one hour index for each recorded channel in an ordered map and answers the controller's
 * queries from it. Load fills the map from the database, and CheckConsistency later brings it in
 * line with an overview: it compares or loads the listed channels and drops the rest. A channel
 * that a deletion or a check leaves without hours goes through Remove, which clears its cached
 * items together with its index. Find and FindOrAdd hand out access to entries of the map, which
 * ends when the channel is removed.
 */
#include "constellation/index_array.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <set>

#include "constellation/source_files.h"
#include "foundation/buffered_file.h"
#include "index/query/idx_item_cache.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kIndexArray;
constexpr size_t kMinDumpedCapacity = 256;

constexpr int32_t kMinBiasMinutes = -720;
constexpr int32_t kMaxBiasMinutes = 780;

// Rounds down for negative values too, where % alone would round towards zero: for -1 and a unit
// of 10, the remainder becomes 9 and the result -10.
int64_t FloorTo(int64_t ms, int64_t unit) { return ms - (ms % unit + unit) % unit; }

}  // namespace

bool CnIndexArray::Load() {
  const auto hours = m_services.documents.FindAllHours();
  if (!hours) {
    m_services.hub.Notify(Here(kSourceFile));
    return false;
  }
  for (const auto& [channel, hour] : *hours) FindOrAdd(channel).AddHour(hour);
  Dump(m_services.settings.verbose);
  return true;
}

CConstellationIndex* CnIndexArray::Find(const ChannelKey& channel) {
  const auto found = m_indexes.find(channel);
  return found != m_indexes.end() ? &found->second : nullptr;
}

CConstellationIndex& CnIndexArray::FindOrAdd(const ChannelKey& channel) {
  // Builds an index only when the channel is new. Map nodes do not move, so adding other channels
  // leaves the reference valid.
  return m_indexes.try_emplace(channel, m_services, channel).first->second;
}

std::vector<ChannelListRow> CnIndexArray::GetChannelList() {
  std::vector<ChannelListRow> rows;
  for (auto& [channel, index] : m_indexes) {
    // A channel whose index finds no dats still gets a row, with only its key set.
    ChannelListRow row{.channel = channel};
    if (const auto dats = index.GetOldestNewestDatId()) {
      row.oldestDatId = dats->first;
      row.newestDatId = dats->last;
      row.oldestTime = ZaTimeFromUNIXEpoch(dats->first);
      row.newestTime = ZaTimeFromUNIXEpoch(dats->last);
      row.bytes = kStorageFileSize;  // the dats are not counted: this only says that there are some
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<uint64_t> CnIndexArray::GetServerIdList() const {
  std::vector<uint64_t> ids;
  for (const auto& [channel, index] : m_indexes) {
    // Looking at the last id alone drops repeats only while the map's keys sort by server first.
    if (ids.empty() || ids.back() != channel.serverId) ids.push_back(channel.serverId);
  }
  return ids;
}

std::optional<std::vector<_ZATIME>> CnIndexArray::GetRecordDays(
    std::span<const ChannelKey> channels, const std::optional<_ZATIME>& firstDay,
    int32_t biasMinutes) const {
  const int64_t biasMs = biasMinutes * kMsPerMinute;
  if (biasMinutes < kMinBiasMinutes || biasMinutes > kMaxBiasMinutes ||
      biasMs % kMsPerQuarter != 0) {
    return std::nullopt;
  }
  int64_t firstDayMs = std::numeric_limits<int64_t>::min();
  if (firstDay) {
    // The first day is given as the instant at which the shifted day begins: with a bias of 60,
    // 23:00 becomes 00:00 and passes, while 22:00 becomes 23:00 and is refused.
    const _ZATIME midnight = ZaTimeApplySpan64(*firstDay, biasMs);
    if (!ZaTimeIsPureDate(midnight)) return std::nullopt;
    firstDayMs = ZaTimeToUNIXEpoch(midnight);
  }

  std::set<int64_t> daysMs;
  for (const auto& [channel, index] : m_indexes) {
    if (!channels.empty() && std::ranges::find(channels, channel) == channels.end()) continue;
    // The 1 ms taken off below keeps an hour that ends exactly at midnight in the day before.
    for (const RecordedHour& hour : index.Days().Hours()) {
      // An hour that straddles midnight counts for the day in which it ends.
      const int64_t dayMs = FloorTo(hour.EndMs() - 1 + biasMs, kMsPerDay);
      if (dayMs >= firstDayMs) daysMs.insert(dayMs);
    }
  }
  std::vector<_ZATIME> days;
  days.reserve(daysMs.size());
  // These are midnights of the shifted clock; the bias is not taken off again.
  for (const int64_t dayMs : daysMs) days.push_back(ZaTimeFromUNIXEpoch(dayMs));
  return days;
}

std::vector<bool> CnIndexArray::HasRecord(std::span<const ChannelKey> channels,
                                          const _ZATIME& begin, const _ZATIME& end) {
  // No channels means all of them, with a single answer for the lot; otherwise there is one answer
  // for each channel, in the order asked.
  if (channels.empty()) {
    const auto hasRecord = [&](auto& entry) { return entry.second.HasRecord(begin, end); };
    return {std::ranges::any_of(m_indexes, hasRecord)};
  }
  std::vector<bool> answers;
  for (const ChannelKey& channel : channels) {
    CConstellationIndex* index = Find(channel);
    answers.push_back(index != nullptr && index->HasRecord(begin, end));
  }
  return answers;
}

HourDeletion CnIndexArray::DeleteHour(const ChannelKey& channel, const RecordedHour& hour) {
  CConstellationIndex* index = Find(channel);
  if (index == nullptr) return {};
  index->RemoveHoursUpTo(hour);
  // Filled in before Remove, which destroys the index.
  const HourDeletion deletion{.dayRemoved = !index->Days().HasDay(hour.date),
                              .channelEmpty = index->Days().IsEmpty()};
  if (deletion.channelEmpty) Remove(channel);
  return deletion;
}

void CnIndexArray::CheckConsistency(const OverviewList& overview) {
  for (const auto& [channel, span] : overview) {
    if (!CheckChannel(channel, span)) return;
  }
  // A query that fails returns above, so unlisted channels are dropped only after every listed one
  // was checked.
  for (auto next = m_indexes.begin(); next != m_indexes.end();) {
    // The key is copied and the iterator moved on first, because Remove erases this entry.
    const ChannelKey channel = (next++)->first;
    if (!overview.Contains(channel)) Remove(channel);
  }
  Dump(/*verbose=*/false);
}

bool CnIndexArray::CheckChannel(const ChannelKey& channel, const HourSpan& overview) {
  // Must come before FindOrAdd, after which every channel would be known. A known channel is
  // compared with the overview; a new one has no hours to compare yet and loads them.
  const bool isKnown = m_indexes.contains(channel);
  CConstellationIndex& index = FindOrAdd(channel);
  const bool checked = isKnown ? index.CheckConsistency(overview) : index.ReloadFromOverview();
  const bool isEmpty = index.Days().IsEmpty();
  if (!checked) {
    m_services.hub.Notify(Here(kSourceFile), "%s", UnclosedText(channel).c_str());
  } else if (isEmpty) {
    m_services.hub.Notify(Here(kSourceFile, kLogOnly), "cn_index_array: warning, %s not consistent",
                          ToString(channel).c_str());
  }
  // Applies after a failed query too, so that a channel just added that got no hours does not stay
  // behind as an empty index.
  if (isEmpty) Remove(channel);
  return checked;
}

void CnIndexArray::Remove(ChannelKey channel) {
  m_services.itemCache.Remove(channel);
  m_indexes.erase(channel);
}

void CnIndexArray::Dump(bool verbose) const {
  CZaNotify& hub = m_services.hub;
  const ReportSite site = Here(kSourceFile, kLogOnly);
  const RecordedHour now = RecordedHour::Now();
  hub.Notify(site);
  // The map has no capacity of its own: the second number is the count rounded up to a power of
  // two, and at least 256, so 300 channels show 512.
  hub.Notify(site, "cn_index_array: %zu/%zu sorted=1, curr = %s", m_indexes.size(),
             std::max(std::bit_ceil(m_indexes.size()), kMinDumpedCapacity), ToString(now).c_str());
  for (const auto& [channel, index] : m_indexes) index.Dump(verbose, now);
  hub.Notify(site);
}

}  // namespace fv
