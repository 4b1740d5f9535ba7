#include "storage/listing/idx_set.h"

#include <algorithm>
#include <utility>

#include "format/file_info.h"
#include "format/idx_header.h"
#include "foundation/buffered_file.h"
#include "foundation/check.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "platform/file_system.h"
#include "storage/listing/file_text.h"
#include "storage/listing/ghost_idx.h"
#include "storage/listing/held_files.h"
#include "storage/listing/idx_seq_pool.h"
#include "storage/listing/repair_request.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 65;

// A day with no more dats than this may have begun while the day before was still being written.
constexpr size_t kDatsOfYoungDay = 2;

// The dats that an idx file may belong to. A file that does not tell may belong to any. A broken
// header, as a renamed file has, proves nothing: such a file yields its day to every other.
struct DatRange {
  uint64_t lowestSeq = 0;
  uint64_t highestSeq = UINT64_MAX;
  bool broken = false;
};

// Empty for a dead file.
std::optional<DatRange> CheckIdxFile(CZaNotify& hub, const std::string& root,
                                     const ZaFileInfo& idx) {
  const auto busy = hub.MarkBusy(BusySlot::kIdxHeaderCheck, idx.locationID);
  const std::string where = LocatedPathText(root, idx);
  const auto file = ZaFileOpenDat(PathText(root, idx), FileMode::kReadOnly, {});
  if (!file) {
    hub.Notify(Here(kSourceFile), "dead file(0x%x): %s", Code(file.Error()), where.c_str());
    // A shortage says nothing about the file, and must not cost a day its index.
    const bool passing = file.Error() == SystemError::kOutOfResources ||
                         file.Error() == SystemError::kSharingViolation;
    return passing ? std::optional(DatRange{}) : std::nullopt;
  }

  IdxFileHeader header;
  if (!ZaFileRead(**file, 0, AsMutableBytes(header).first(IdxHeaderSize(FormOf(idx))))) {
    hub.Notify(Here(kSourceFile), "dead file(%u 0x%x): %s", (*file)->m_error_code,
               Code((*file)->m_os_error_code), where.c_str());
    return std::nullopt;
  }
  if (!ValidateIdxHeader(header, idx, header.dirty, header.hostServerId)) {
    hub.Notify(Here(kSourceFile), "broken file: %s", where.c_str());
    return DatRange{.broken = true};
  }
  // The header of a file that was never flushed names no dat yet.
  if (header.dirty != 0 && header.latestItemSize == 0) return DatRange{};
  return DatRange{header.minDatSeq, header.maxDatSeq};
}

// Some volumes report a failed write only at the close, which so counts as well.
Status WriteIdxSeq(const std::string& path, uint64_t seq) {
  auto file = ZaFileOpenDat(path, FileMode::kReadWrite, {});
  if (!file) return file.Error();
  const bool written = ZaFileSeek(**file, SeekOrigin::kBegin, offsetof(IdxFileHeader, idxSeq)) &&
                       ZaFileWrite(**file, AsBytes(seq));
  SystemError error = (*file)->m_os_error_code;
  const FileOutcome closed = ZaFileClose(std::move(*file));
  if (written && closed) return {};
  if (error == SystemError::kNone) error = closed.osError;
  return error != SystemError::kNone ? error : SystemError::kOther;
}

}  // namespace

bool IdxSet::DayRow::Fits(const IdxEntry& entry) const {
  return entry.dateMs == dateMs && FormOf(entry.file) == form;
}

IdxSet::IdxSet(CZaNotify& hub, RepairRequestSink& repair, int location, std::string root,
               const ChannelKey& channel)
    : m_hub(hub),
      m_repair(repair),
      m_location(location),
      m_root(std::move(root)),
      m_channel(channel) {}

bool IdxSet::Add(const ZaFileInfo& idx) {
  IdxEntry entry{idx, ZaTimeToUNIXEpoch(idx.clock), 0, std::nullopt};
  const bool ours = IsIdxFile(idx) && idx.locationID == m_location && idx.chdef == m_channel;
  if (!m_entries.empty()) {
    const IdxEntry& last = m_entries.back();
    if (!ours || idx.seq <= last.file.seq) {
      m_hub.Notify(Here(kSourceFile), "%" PRIu64 "/%" PRIu64, last.file.seq, idx.seq);
      return false;
    }
    entry.group = GroupAfter(last, entry);
  }
  if (!ours || !ZaTimeIsPureDate(idx.clock)) return false;
  m_entries.push_back(entry);
  return true;
}

int IdxSet::GroupAfter(const IdxEntry& last, const IdxEntry& entry) {
  const bool sameGroup = entry.dateMs == last.dateMs && entry.file.category == last.file.category;
  return sameGroup ? last.group : last.group + 1;
}

bool IdxSet::Match(const std::vector<Day>& days, FileInfoArray& repairList) {
  m_days.clear();
  for (const Day& day : days) m_days.push_back({day, {}});

  MatchDays();
  if (!IsClean()) {
    CheckIdxFiles();
    Dump();
  }
  if (ReportGhosts(repairList)) return true;
  m_hub.Notify(Here(kSourceFile), "%s %d", ToString(m_channel).c_str(), m_location);
  return false;
}

void IdxSet::ResetPairing() {
  for (DayRow& row : m_days) row.entries.clear();
  for (IdxEntry& entry : m_entries) entry.day.reset();
}

void IdxSet::Pair(size_t entry, size_t day) {
  m_entries[entry].day = day;
  m_days[day].entries.insert(entry);
}

// Passes over the leading idx files whose day is gone, then walks files and days in step.
void IdxSet::MatchDays() {
  ResetPairing();
  const auto first = std::ranges::find_if(m_entries, [&](const IdxEntry& entry) {
    return std::ranges::any_of(m_days, [&](const DayRow& row) { return row.Fits(entry); });
  });
  auto next = static_cast<size_t>(first - m_entries.begin());
  for (size_t day = 0; day < m_days.size(); ++day) {
    while (next < m_entries.size() && m_days[day].Fits(m_entries[next])) Pair(next++, day);
  }
}

// Two things are ordinary: the newest day has no idx file yet, and the oldest idx files have
// outlived their dats.
bool IdxSet::IsClean() const {
  if (m_entries.empty()) return true;
  for (size_t day = 0; day + 1 < m_days.size(); ++day) {
    if (m_days[day].entries.empty()) return false;
  }
  return std::ranges::all_of(m_entries,
                             [](const IdxEntry& entry) { return entry.day || entry.group == 0; });
}

// Pairs as many files as can keep the order of their numbers, sound files before broken ones;
// among equal pairings the newest files get the newest days. So a file that is out of order, as
// one renamed to a higher number is, loses its day rather than the files of the later days.
void IdxSet::CheckIdxFiles() {
  ResetPairing();
  std::vector<std::vector<Offer>> offers(m_entries.size());
  for (size_t entry = m_entries.size(); entry-- > 0;) offers[entry] = OffersOf(m_entries[entry]);
  if (m_days.empty()) return;

  // best[day]: the greatest worth of an ordered pairing of the files so far that ends at or below
  // the day. An offer's total counts only files before its own.
  std::vector<uint64_t> best(m_days.size(), 0);
  for (std::vector<Offer>& entryOffers : offers) {
    for (Offer& offer : entryOffers) offer.total = best[offer.day] + offer.worth;
    for (const Offer& offer : entryOffers) {
      for (size_t day = offer.day; day < best.size(); ++day)
        best[day] = std::max(best[day], offer.total);
    }
  }

  uint64_t needed = best.back();
  size_t dayLimit = m_days.size() - 1;
  for (size_t entry = m_entries.size(); entry-- > 0 && needed > 0;) {
    const auto chosen = std::ranges::find_if(
        offers[entry].rbegin(), offers[entry].rend(),
        [&](const Offer& offer) { return offer.day <= dayLimit && offer.total == needed; });
    if (chosen == offers[entry].rend()) continue;
    Pair(entry, chosen->day);
    needed -= chosen->worth;
    dayLimit = chosen->day;
  }
}

// The days that the file fits, ascending. A sound file outweighs any number of broken ones.
std::vector<IdxSet::Offer> IdxSet::OffersOf(const IdxEntry& entry) const {
  const std::optional<DatRange> range = CheckIdxFile(m_hub, m_root, entry.file);
  if (!range) return {};
  const uint64_t worth = range->broken ? 1 : m_entries.size() + 1;
  std::vector<Offer> offers;
  for (size_t day = 0; day < m_days.size(); ++day) {
    const DayRow& row = m_days[day];
    if (row.Fits(entry) && row.highestSeq >= range->lowestSeq &&
        row.lowestSeq <= range->highestSeq) {
      offers.push_back({day, worth, 0});
    }
  }
  return offers;
}

bool IdxSet::ReportGhosts(FileInfoArray& repairList) {
  for (const DayRow& row : m_days) {
    if (!row.entries.empty()) continue;
    m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly),
                 "ghost dat: %s %d(%" PRIu64 "-%" PRIu64 ")", ToString(m_channel).c_str(),
                 m_location, row.lowestSeq, row.highestSeq);
  }
  return std::ranges::all_of(m_entries, [&](const IdxEntry& entry) {
    return entry.day || PostGhostIdx(m_hub, kSourceFile, m_repair, m_root, entry.file, repairList);
  });
}

std::vector<size_t> IdxSet::DaysToRepair() const {
  std::vector<size_t> matched;
  for (size_t day = m_days.size(); day-- > 0;) {
    if (m_days[day].IsIndexed()) matched.push_back(day);
  }
  std::vector<size_t> days;
  if (matched.size() > 1 && m_days[matched[0]].datCount <= kDatsOfYoungDay)
    days.push_back(matched[1]);
  if (!matched.empty()) days.push_back(matched[0]);
  for (const size_t day : UncoveredDays()) {
    if (std::ranges::find(days, day) == days.end()) days.push_back(day);
  }
  return days;
}

std::optional<IdxSet::DayFiles> IdxSet::NewestIndexedDay() const {
  for (size_t day = m_days.size(); day-- > 0;) {
    if (m_days[day].IsIndexed()) return DayFiles{day, IdxFilesOf(m_days[day])};
  }
  return std::nullopt;
}

std::vector<size_t> IdxSet::UncoveredDays() const {
  std::vector<size_t> days;
  for (size_t day = m_days.size(); day-- > 0;) {
    if (!m_days[day].IsCovered()) days.push_back(day);
  }
  return days;
}

void IdxSet::KeepDayOrder(IdxSeqPool& seqs, HeldFiles& held) {
  std::optional<size_t> newest;  // the newest day with idx files
  for (size_t day = 0; day < m_days.size(); ++day) {
    if (m_days[day].IsIndexed()) newest = day;
  }
  // The newest day with idx files, and every day after it, can take numbers from the next on.
  const auto needsNumbers = [&](size_t day) {
    return !m_days[day].IsIndexed() || (!m_days[day].IsCovered() && day < newest);
  };
  size_t from = 0;
  while (from < m_days.size() && !needsNumbers(from)) ++from;
  if (from == m_days.size()) {
    // Only the newest day may need a further file, and the next number keeps that in order.
    for (size_t day = 0; day + 1 < m_days.size(); ++day) m_days[day].newIdxCount = 0;
    return;
  }
  // The days before keep their numbers, with no gap behind them.
  for (size_t day = 0; day < from; ++day) m_days[day].newIdxCount = 0;
  if (!newest || from > *newest) {
    SetAsideBehindTheNewest(from, seqs);
  } else if (SetAsideBetweenFiles(from, *newest, seqs)) {
    SetAsideBehindTheNewest(*newest + 1, seqs);
  } else {
    RenumberFrom(from, seqs, held);
  }
}

// Repair takes the days in any order, so each day after the newest with idx files has its numbers
// set aside, and so has that day, before them.
void IdxSet::SetAsideBehindTheNewest(size_t from, IdxSeqPool& seqs) {
  for (size_t day = from > 0 ? from - 1 : 0; day < m_days.size(); ++day) {
    DayRow& row = m_days[day];
    row.newIdxCount = row.NewIdxCount();
    row.newIdxSeq = seqs.TakeNext(row.newIdxCount);
  }
}

// Each day from `from` up to the newest with idx files that needs new files gets free numbers
// between the files of the days around it; the others get none. False, with nothing set, where
// some day finds no room.
bool IdxSet::SetAsideBetweenFiles(size_t from, size_t newest, IdxSeqPool& seqs) {
  const auto lastSeq = [&](const DayRow& row) { return m_entries[*row.entries.rbegin()].file.seq; };
  std::optional<uint64_t> after;  // the channel's number before the day's new files
  for (size_t day = from; day-- > 0;) {
    if (m_days[day].IsIndexed()) {
      after = lastSeq(m_days[day]);
      break;
    }
  }
  std::vector<std::pair<size_t, uint64_t>> firstSeqs;
  for (size_t day = from; day < newest; ++day) {
    const DayRow& row = m_days[day];
    if (row.IsIndexed()) after = lastSeq(row);
    if (row.IsCovered()) continue;
    size_t next = day + 1;
    while (!m_days[next].IsIndexed()) ++next;
    const uint64_t before = m_entries[*m_days[next].entries.begin()].file.seq;
    const std::optional<uint64_t> first = seqs.TakeBetween(after, before, row.NewIdxCount());
    if (!first) return false;
    firstSeqs.emplace_back(day, *first);
    after = *first + row.NewIdxCount() - 1;
  }
  for (size_t day = from; day < newest; ++day) m_days[day].newIdxCount = 0;
  for (const auto& [day, first] : firstSeqs) {
    m_days[day].newIdxSeq = first;
    m_days[day].newIdxCount = m_days[day].NewIdxCount();
  }
  return true;
}

void IdxSet::RenumberFrom(size_t from, IdxSeqPool& seqs, HeldFiles& held) {
  std::vector<uint64_t> firstSeqs;  // of each day from there on
  for (size_t day = from; day < m_days.size(); ++day) {
    firstSeqs.push_back(seqs.TakeNext(m_days[day].entries.size() + m_days[day].NewIdxCount()));
  }
  for (size_t day = m_days.size(); day-- > from;) {
    DayRow& row = m_days[day];
    const uint64_t firstSeq = firstSeqs[day - from];
    row.newIdxSeq = firstSeq + row.entries.size();
    row.newIdxCount = row.NewIdxCount();
    if (row.IsIndexed() && !RenumberDay(row, firstSeq, held)) {
      // What is left keeps its numbers, which are in order among themselves and below the new, and
      // leaves none in order for a new file.
      for (size_t older = from; older <= day; ++older) {
        m_days[older].newIdxSeq.reset();
        m_days[older].newIdxCount = 0;
        m_days[older].mayMakeIdx = m_days[older].IsIndexed();
      }
      break;
    }
  }
  SortEntries();
}

bool IdxSet::RenumberDay(const DayRow& row, uint64_t firstSeq, HeldFiles& held) {
  uint64_t seq = firstSeq + row.entries.size();
  return std::all_of(row.entries.rbegin(), row.entries.rend(),
                     [&](size_t entry) { return Renumber(m_entries[entry], --seq, held); });
}

bool IdxSet::Renumber(IdxEntry& entry, uint64_t seq, HeldFiles& held) {
  ZaFileInfo renamed = entry.file;
  renamed.seq = seq;
  const std::string path = PathText(m_root, entry.file);
  // The header repeats the number. Should either step be lost, the header is found broken, and the
  // day is rebuilt.
  Status status = WriteIdxSeq(path, seq);
  if (status) {
    status = platform::Rename(path, PathText(m_root, renamed));
    if (!status) static_cast<void>(WriteIdxSeq(path, entry.file.seq));
  }
  if (!status) {
    m_hub.Notify(Here(kSourceFile), "(0x%X) renumber idx: %s %" PRIu64, Code(status.Error()),
                 LocatedPathText(m_root, entry.file).c_str(), seq);
    return false;
  }
  m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "renumber idx: %s %" PRIu64,
               LocatedPathText(m_root, entry.file).c_str(), seq);
  FV_CHECK(held.ChangeFileRole(entry.file, renamed) == RoleChange::kDone);
  entry.file = renamed;
  return true;
}

// After a renumbering: the entries ascend by seq again, and the days and groups follow them.
void IdxSet::SortEntries() {
  std::ranges::sort(m_entries, {}, [](const IdxEntry& entry) { return entry.file.seq; });
  for (DayRow& row : m_days) row.entries.clear();
  for (size_t index = 0; index < m_entries.size(); ++index) {
    IdxEntry& entry = m_entries[index];
    entry.group = index == 0 ? 0 : GroupAfter(m_entries[index - 1], entry);
    if (entry.day) m_days[*entry.day].entries.insert(index);
  }
}

bool IdxSet::RepairDay(size_t day, FileInfoArray datFiles, FileInfoArray& repairList) {
  FileInfoArray idxFiles = IdxFilesOf(m_days[day]);
  repairList.insert(repairList.end(), idxFiles.begin(), idxFiles.end());
  const DayRow& row = m_days[day];
  if (m_repair.PostRepairMsg({m_location, std::move(idxFiles), std::move(datFiles), row.newIdxSeq,
                              row.mayMakeIdx, row.newIdxCount})) {
    return true;
  }
  m_hub.Notify(Here(kSourceFile));
  return false;
}

IdxSet::DayFiles IdxSet::GetIdxDayFiles(const ZaFileInfo& idx) const {
  const auto entry = std::ranges::lower_bound(m_entries, idx.seq, {},
                                              [](const IdxEntry& held) { return held.file.seq; });
  const bool known = entry != m_entries.end() && entry->file.seq == idx.seq;
  if (known && entry->day && FillsItsGroup(m_days[*entry->day])) {
    return {entry->day, IdxFilesOf(m_days[*entry->day])};
  }
  m_hub.Notify(Here(kSourceFile, known ? NotifyKind::kReport : NotifyKind::kLogOnly), "%s",
               ChannelFileText(idx).c_str());
  return {std::nullopt, {idx}};
}

// Whether a matched day's first and last idx file are the two ends of one group.
bool IdxSet::FillsItsGroup(const DayRow& row) const {
  const size_t first = *row.entries.begin();
  const size_t last = *row.entries.rbegin();
  const auto inGroup = [&](size_t entry) {
    return entry < m_entries.size() && m_entries[entry].group == m_entries[first].group;
  };
  return inGroup(last) && !inGroup(last + 1) && (first == 0 || !inGroup(first - 1));
}

FileInfoArray IdxSet::IdxFilesOf(const DayRow& row) const {
  FileInfoArray files;
  for (const size_t entry : row.entries) files.push_back(m_entries[entry].file);
  return files;
}

void IdxSet::Dump() const {
  constexpr size_t kRuleLength = 68;
  const std::string rule(kRuleLength, '-');
  const ReportSite site = Here(kSourceFile, NotifyKind::kLogOnly);
  m_hub.Notify(site, "%s", rule.c_str());
  m_hub.Notify(site, "<%s>, %s, count = %zu", m_root.c_str(), ToString(m_channel).c_str(),
               m_days.size());
  for (int index = 0; const DayRow& row : m_days) {
    const FileInfoArray idxFiles = IdxFilesOf(row);
    const std::string idxText = idxFiles.empty()
                                    ? "not aligned"
                                    : Format("%zu(%" PRIu64 " - %" PRIu64 ")", idxFiles.size(),
                                             idxFiles.front().seq, idxFiles.back().seq);
    m_hub.Notify(site, "%02d [%s] v%u: dat: %zu(%" PRIu64 " - %" PRIu64 "), idx: %s", index++,
                 DateToString(ZaTimeFromUNIXEpoch(row.dateMs)).c_str(),
                 static_cast<uint32_t>(row.form), row.datCount, row.lowestSeq, row.highestSeq,
                 idxText.c_str());
  }
  m_hub.Notify(site, "%s", rule.c_str());
}

}  // namespace fv
