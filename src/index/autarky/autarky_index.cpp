#include "index/autarky/autarky_index.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "format/file_info.h"
#include "foundation/time.h"
#include "index/autarky/autarky_environment.h"
#include "index/query/shifted_days.h"

namespace fv {
namespace {

// Loading goes on for this long, but always far enough to step from one dat into the next.
constexpr uint32_t kLoadBudgetMs = 50;
constexpr size_t kMinDatsPerLoad = 3;

// Ties are broken so that the order of the listing decides nothing.
auto SortKey(const AutarkyIndexItem& row) {
  return std::tuple(row.DatId(), row.File().locationID, row.File().seq, row.File().category);
}

uint64_t AsDatId(const _ZATIME& time) {
  return static_cast<uint64_t>(std::max<int64_t>(ZaTimeToUNIXEpoch(time), 0));
}

}  // namespace

CAutarkyIndex::CAutarkyIndex(AutarkyEnvironment& env, const ChannelKey& channel)
    : m_env(env),
      m_channel(channel),
      m_oldestItems(env.items, channel),
      m_newestItems(env.items, channel) {}

// Verifies rows until one is sound, and returns that or `end`.
template <class Iterator>
Iterator CAutarkyIndex::FindSound(Iterator from, Iterator end) {
  for (; from != end; ++from) {
    from->LoadRow(m_env);
    if (!from->IsDropped()) break;
  }
  return from;
}

void CAutarkyIndex::BuildRows() {
  std::ranges::sort(m_rows, {}, SortKey);
  KeepOnePerDatId();
  FindSound(m_rows.begin(), m_rows.end());
  FindSound(m_rows.rbegin(), m_rows.rend());
  DropLeftOut();
}

void CAutarkyIndex::DropLeftOut() {
  std::erase_if(m_rows, [](const AutarkyIndexItem& row) { return row.IsDropped(); });
}

void CAutarkyIndex::KeepOnePerDatId() {
  std::vector<AutarkyIndexItem> kept;
  kept.reserve(m_rows.size());
  for (const AutarkyIndexItem& row : m_rows) {
    if (kept.empty() || kept.back().DatId() != row.DatId()) {
      kept.push_back(row);
    } else {
      ChooseBetween(kept.back(), row);
    }
  }
  m_rows = std::move(kept);
}

// Of two copies of one file the later stays. Of two different files the earlier does, if it is
// sound.
void CAutarkyIndex::ChooseBetween(AutarkyIndexItem& kept, const AutarkyIndexItem& rival) {
  if (IsSameFile(kept.File(), rival.File())) {
    kept = rival;
    return;
  }
  kept.LoadRow(m_env);
  const ZaFileInfo loser = (kept.IsDropped() ? kept : rival).File();
  if (kept.IsDropped()) kept = rival;
  m_env.hub.Notify(Here(kAutarkyIndexFileId, NotifyKind::kLogOnly),
                   "inconsistent file: %s %d(%" PRIu64 ") %d(%" PRIu64 ")",
                   ToString(m_channel).c_str(), loser.locationID, loser.seq, kept.File().locationID,
                   kept.File().seq);
}

// A file that could be verified but not read again is left out here as well, and the channel
// is empty once no file is left.
bool CAutarkyIndex::LoadEnds() {
  const auto loads = [&] {
    return FillItems(m_rows.begin(), Direction::kForward, m_oldestItems) &&
           FillItems(std::prev(m_rows.end()), Direction::kBackward, m_newestItems);
  };
  const bool loaded = loads();
  const bool anyLeft =
      std::ranges::any_of(m_rows, [](const auto& row) { return !row.IsDropped(); });
  DropLeftOut();
  return loaded || !anyLeft;
}

int32_t CAutarkyIndex::GetLocationCount() const { return static_cast<int32_t>(m_env.roots.size()); }

std::optional<std::string> CAutarkyIndex::GetLocationPath(int32_t location) const {
  if (location < 0 || location >= GetLocationCount()) return std::nullopt;
  return m_env.Root(location);
}

bool CAutarkyIndex::BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse,
                               CIdxItemArray& dest, ZaFileInfo* /*brokenFile*/) {
  dest.Reset();
  const bool usesCache = cacheUse == CacheUse::kUse;
  if (usesCache && !m_env.itemCache.Get(datId, direction, dest)) {
    return Fail(Here(kAutarkyIndexFileId));
  }
  if (dest.SpansSeveralKeys()) return true;

  const auto row = FindRow(datId);
  if (!row || !FillItems(*row, direction, dest)) return false;
  return !usesCache || m_env.itemCache.Put(dest) ||
         Fail(Here(kAutarkyIndexFileId, NotifyKind::kWarning));
}

// The items of as many sound dats as an array holds and the time allows, in the order of the walk.
template <class Iterator>
auto CAutarkyIndex::LoadDats(Iterator from, Iterator end) -> std::optional<std::vector<DatItems>> {
  const Stopwatch stopwatch;
  std::vector<DatItems> dats;
  int32_t room = m_env.items.Capacity();
  // A file that is known not to fit is not read again.
  for (; from != end && from->SectionCount() <= room; ++from) {
    auto items = from->LoadRowItems(m_env, static_cast<int32_t>(&*from - m_rows.data()));
    if (!items) return std::nullopt;
    if (from->IsDropped()) continue;
    room -= from->SectionCount();
    if (room < 0) break;
    dats.push_back(std::move(*items));
    if (dats.size() >= kMinDatsPerLoad && stopwatch.ElapsedMs() >= kLoadBudgetMs) break;
  }
  return dats;
}

// `dest` is empty, and is so again after a failure.
bool CAutarkyIndex::FillItems(Row row, Direction direction, CIdxItemArray& dest) {
  auto dats = direction == Direction::kForward
                  ? LoadDats(row, m_rows.end())
                  : LoadDats(std::make_reverse_iterator(std::next(row)), m_rows.rend());
  if (!dats) {
    m_env.hub.Notify(Here(kAutarkyIndexFileId));
    return false;
  }
  if (dats->empty()) {
    m_env.hub.Notify(Here(kAutarkyIndexFileId), "%s %d %" PRIu64, ToString(m_channel).c_str(),
                     static_cast<int>(direction), row->DatId());
    return false;
  }
  if (direction == Direction::kBackward) std::ranges::reverse(*dats);
  for (const DatItems& items : *dats) {
    if (!std::ranges::all_of(items, [&](const IdxItem& item) { return dest.Append(item); })) {
      m_env.hub.Notify(Here(kAutarkyIndexFileId, NotifyKind::kWarning));
      dest.Reset();
      return false;
    }
  }
  return true;
}

std::optional<DatIdRange> CAutarkyIndex::GetOldestNewestDatId() {
  if (m_rows.empty()) return std::nullopt;
  return DatIdRange{m_rows.front().DatId(), m_rows.back().DatId()};
}

std::optional<Form> CAutarkyIndex::GetFileVersion(uint64_t datId) {
  const auto row = FindRow(datId);
  if (!row) return std::nullopt;
  return FormOf((*row)->File());
}

std::optional<DatSelection> CAutarkyIndex::CalcDatIdRange(const _ZATIME& begin,
                                                          const _ZATIME& end) {
  const auto recorded = GetOldestNewestDatId();
  if (!recorded || begin > end) return std::nullopt;

  // The last file that starts before `begin` comes first if one of its sections starts later.
  const uint64_t beginMs = AsDatId(begin);
  const Row notBefore = LowerBound(beginMs);
  const auto before = FindSound(std::make_reverse_iterator(notBefore), m_rows.rend());
  const bool reachesIn = before != m_rows.rend() && before->LastSectionStartMs() >= beginMs;
  const Row first = reachesIn ? std::prev(before.base()) : FindSound(notBefore, m_rows.end());
  if (first == m_rows.end()) return std::nullopt;

  const auto last = FindSound(std::make_reverse_iterator(LowerBound(AsDatId(end))), m_rows.rend());
  if (last == m_rows.rend() || last->DatId() < first->DatId()) return std::nullopt;
  return DatSelection{{first->DatId(), last->DatId()}, *recorded};
}

// A channel's sections follow each other, so of the dats that start before `begin` the last sound
// one reaches furthest; none before it is read.
bool CAutarkyIndex::HasRecord(const _ZATIME& begin, const _ZATIME& end) {
  const int64_t fromMs = ZaTimeToUNIXEpoch(begin);
  const int64_t untilMs = ZaTimeToUNIXEpoch(end);
  if (untilMs <= fromMs) return false;
  for (auto row = std::make_reverse_iterator(LowerBound(AsDatId(end))); row != m_rows.rend();
       ++row) {
    row->LoadRow(m_env);  // a file that cannot be read is dropped, with a report
    if (row->IsDropped()) continue;
    if (row->Covers(fromMs, untilMs)) return true;
    if (static_cast<int64_t>(row->DatId()) < fromMs) return false;
  }
  return false;
}

void CAutarkyIndex::AddStartDays(int biasMinutes, std::set<_ZATIME>& days) const {
  for (const AutarkyIndexItem& row : m_rows) {
    if (!row.IsDropped()) days.insert(ShiftedDay(static_cast<int64_t>(row.DatId()), biasMinutes));
  }
}

// As sections follow each other, only the last dat that starts on a day can run into a later one.
// It is read for that only when the next day is not yet known.
void CAutarkyIndex::AddDaysRunInto(int biasMinutes, std::set<_ZATIME>& days) {
  const auto startDay = [&](const AutarkyIndexItem& row) {
    return ShiftedDay(static_cast<int64_t>(row.DatId()), biasMinutes);
  };
  for (auto row = m_rows.begin(); row != m_rows.end(); ++row) {
    const auto next = std::next(row);
    if (row->IsDropped() || (next != m_rows.end() && startDay(*next) == startDay(*row))) continue;
    if (days.contains(startDay(*row) + kMsPerDay)) continue;
    row->LoadRow(m_env);
    if (row->IsDropped()) continue;
    AddDaysReached(static_cast<int64_t>(row->DatId()), row->EndMs(), biasMinutes, days);
  }
}

bool CAutarkyIndex::ReadSectionInfo(const IdxItem& item, IdxItemHead& head,
                                    CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable,
                                    ZaFileInfo* /*brokenFile*/) {
  const auto row = FindRow(item.datId);
  return row && (*row)->ReadSectionInfo(m_env, item, head, iblockTable, frameTable);
}

CAutarkyIndex::Row CAutarkyIndex::LowerBound(uint64_t datId) {
  return std::ranges::lower_bound(m_rows, datId, {}, &AutarkyIndexItem::DatId);
}

std::optional<CAutarkyIndex::Row> CAutarkyIndex::FindRow(uint64_t datId) {
  const Row row = LowerBound(datId);
  if (row == m_rows.end() || row->DatId() != datId) return std::nullopt;
  return row;
}

bool CAutarkyIndex::Fail(const ReportSite& site) const {
  m_env.hub.Notify(site, "%s", ToString(m_channel).c_str());
  return false;
}

}  // namespace fv
