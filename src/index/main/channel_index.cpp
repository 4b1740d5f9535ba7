// CChannelIndex: what it answers, and how files join it.

#include "index/main/channel_index.h"

#include <algorithm>

#include "format/file_name.h"
#include "host/parameters.h"
#include "index/main/idx_group_walker.h"
#include "index/main/index_environment.h"
#include "index/main/quarter_offset.h"
#include "index/main/reports.h"
#include "storage/recycling/channel_key_list.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

// A quarter hour of a day.
struct DayQuarter {
  // Splits a time into the midnight of its day and the quarter it falls in: 10:20 gives slot 41,
  // that is 10 * 4 + 1.
  explicit DayQuarter(const _ZATIME& time)
      : day(ZaTimeGetPureDate(time)), slot(QuarterOf(time).slot) {}

  _ZATIME day;
  int slot;
};

int64_t StartMsOf(const DayQuarter& quarter) {
  return ZaTimeToUNIXEpoch(quarter.day) + quarter.slot * kMsPerQuarter;
}

// An end counts by whole seconds, and one on a boundary leaves out the quarter that starts there.
DayQuarter LastQuarterBefore(_ZATIME end) {
  // The milliseconds must go before the boundary test. An end of 10:30:00.400 becomes 10:30:00,
  // lies on a boundary and steps back to 10:29:59, so slot 41 is the last; 10:30:01 stays in slot
  // 42. An end at midnight steps back into the last quarter of the day before.
  end.wMilliseconds = 0;
  return DayQuarter(QuarterOf(end).offsetMs == 0 ? end - kMsPerSecond : end);
}

// The lowest dat of the file with a section starting in `from` or later. A file of a later day
// counts whole, one of an earlier day not at all; only a file of the same day needs its slots
// searched.
std::optional<uint64_t> FirstDatFrom(const ZaIdxFile& file, const DayQuarter& from) {
  if (file.m_info.clock != from.day) {
    return file.m_info.clock > from.day ? std::optional(file.m_minDatSeq) : std::nullopt;
  }
  for (int index = from.slot; index < kQuarterSlotCount; ++index) {
    const IdxQuarterSlot& slot = file.m_quarter_array->slots[index];
    if (slot.count > 0) return slot.minDatSeq;
  }
  return std::nullopt;
}

// Mirrors FirstDatFrom: files of earlier days count whole, and on the same day the search runs
// backwards from the slot, passing over empty ones.
std::optional<uint64_t> LastDatUpTo(const ZaIdxFile& file, const DayQuarter& upTo) {
  if (file.m_info.clock != upTo.day) {
    return file.m_info.clock < upTo.day ? std::optional(file.m_maxDatSeq) : std::nullopt;
  }
  for (int index = upTo.slot; index >= 0; --index) {
    const IdxQuarterSlot& slot = file.m_quarter_array->slots[index];
    if (slot.count > 0) return slot.maxDatSeq;
  }
  return std::nullopt;
}

_ZATIME TimeOf(uint64_t msSince1970) {
  return ZaTimeFromUNIXEpoch(static_cast<int64_t>(msSince1970));
}

}  // namespace

CChannelIndex::CChannelIndex(IndexEnvironment& environment, const ChannelKey& channel)
    : m_env(environment),
      m_channel(channel),
      m_files(environment, channel),
      m_oldest(environment.itemStorage, channel),
      m_newest(environment.itemStorage, channel) {}

void CChannelIndex::CalcOldestNewestDatId() {
  // Reset first, so that a channel without files ends up with no range rather than a stale one.
  m_dats.reset();
  if (!FileSet().IsEmpty()) m_dats = DatRangeOf(FileSet().Primary());
}

bool CChannelIndex::LoadOldest(ZaFileInfo* brokenFile) {
  CalcOldestNewestDatId();
  FV_CHECK(m_dats);
  // Bypassing the item cache makes the array come from the idx files themselves, and keeps it from
  // being put into the cache as well.
  if (!BuildCache(m_dats->first, Direction::kForward, CacheUse::kBypass, m_oldest, brokenFile)) {
    return FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
  }
  ForgetRecycledHead();
  return true;
}

bool CChannelIndex::CheckNewest(ZaFileInfo* brokenFile) {
  // Dereferences m_dats, so LoadOldest must have set it. The check passes when no file ends with
  // that dat or when the storage still has it; otherwise the false comes from ReportBrokenFile,
  // which also fills `brokenFile`.
  const IdxFileGroup files = FileSet().Primary();
  const auto file = std::ranges::find(files, m_dats->last, &ZaIdxFile::m_maxDatSeq);
  return file == files.end() || !m_files.HasLost(**file, m_dats->last) ||
         m_files.ReportBrokenFile((*file)->m_info, brokenFile);
}

bool CChannelIndex::ReturnIdxFiles(std::span<const ZaFileInfo> files) {
  size_t added = 0;
  // `added` goes up only after a file has been admitted, so at a failure it is exactly the length
  // of the part that has to be undone.
  const auto add = [&] { return m_files.AddRepairedIdxFile(files[added]) == Admission::kAdded; };
  while (added < files.size() && Guarded(add)) ++added;

  const bool taken = added == files.size();
  if (taken) {
    CalcOldestNewestDatId();
    // Returned files may bring dats that lie before or between the ones held in memory, and these
    // arrays must have no gaps. They are dropped here; Check loads the oldest array again when it
    // finds it empty.
    m_env.itemCache.Remove(m_channel);
    m_oldest.Reset();
    m_perLocation.clear();
    // The newest array may stay if each returned file ends before its first dat. With an array
    // starting at dat 500, a file ending at 480 leaves it alone, while one ending at 500 or later
    // resets it.
    const auto reachesIntoNewest = [&](const ZaFileInfo& file) {
      return FileSet().Find(file.seq)->m_maxDatSeq >= m_newest.First().datId;
    };
    if (!m_newest.IsEmpty() && std::ranges::any_of(files, reachesIntoNewest)) m_newest.Reset();
  } else {
    // Takes back what was admitted, leaving those files on disk. The arrays and m_dats have not
    // been touched yet, so nothing else needs undoing.
    for (const ZaFileInfo& file : files.first(added)) m_files.Forget(file.seq);
  }
  LogReturnedFiles(files, taken);
  return taken;
}

void CChannelIndex::LogReturnedFiles(std::span<const ZaFileInfo> files, bool taken) const {
  m_env.hub.Notify(Here(kChannelIndexFileId, taken ? kLogOnly : kReport),
                   "[%s]: return %zu idx file(s)", taken ? "ok" : "error", files.size());
  int index = 0;
  for (const ZaFileInfo& file : files) {
    m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "\t(%d) returned idx: %d<%s>", index++,
                     file.locationID,
                     ZaBuildFilePath(m_env.roots[file.locationID], file).value_or("").c_str());
  }
  m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly));
}

bool CChannelIndex::Check(ChannelKeyList& list, bool& changed) {
  if (m_oldest.IsEmpty() && !LoadOldest()) {
    return FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
  }
  const IdxItem& first = m_oldest.First();
  // EndOfKey is the index past the dat's last section: with sections 0 to 3 at the head of the
  // array it is 4, and item 3 is the last.
  const IdxItem& last = m_oldest.ItemAt(m_oldest.EndOfKey(first.datId) - 1);
  const auto lastSection = static_cast<uint32_t>(last.sectionIdx);
  const ChannelKeyEntry* known = list.Find(m_channel);
  // The times are not compared. A dat that grows gets a higher last section, which is enough to
  // bring its end time up to date.
  if (known != nullptr && known->oldestDatSeq == first.datSeq &&
      known->lastSection == lastSection) {
    return true;
  }
  list.Set({.channel = m_channel,
            .oldestDatSeq = first.datSeq,
            .lastSection = lastSection,
            .oldestStart = TimeOf(first.startClock),
            .oldestEnd = TimeOf(last.startClock + last.duration)});
  changed = true;
  return true;
}

int32_t CChannelIndex::GetLocationCount() const { return static_cast<int32_t>(m_env.roots.size()); }

std::optional<std::string> CChannelIndex::GetLocationPath(int32_t location) const {
  if (!m_env.HasLocation(location)) return std::nullopt;
  return m_env.roots[location];
}

bool CChannelIndex::BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse,
                               CIdxItemArray& dest, ZaFileInfo* brokenFile) {
  const Stopwatch stopwatch;
  const auto fail = [&](const ReportSite& site) {
    // A failed load must not leave the caller with part of a dat or with items from an earlier
    // query.
    dest.Reset();
    m_env.hub.Notify(site, "%s %d %" PRIu64, ToString(m_channel).c_str(),
                     static_cast<int>(direction), datId);
    return false;
  };

  // A query may name the channel by an earlier server id. Cached under that, its items would never
  // be cut when a dat grows or goes.
  dest.ResetFor(m_channel);
  const bool useCache = cacheUse == CacheUse::kUse;
  // A miss is not a failure: Get then returns true and leaves `dest` empty, which sends the query
  // on to the files below.
  if (useCache && !m_env.itemCache.Get(datId, direction, dest)) {
    return fail(Here(kChannelIndexFileId));
  }
  if (dest.IsEmpty()) {
    IdxGroupWalker walker(m_env, m_files, FileSet().Primary(), brokenFile);
    if (!walker.Load(datId, direction, dest)) return fail(Here(kChannelIndexFileId));
    // The walk itself went well but found nothing for this dat. The caller still gets a failure,
    // since success promises at least one item.
    if (dest.IsEmpty()) {
      ReportUnloadable(datId, brokenFile);
      return fail(Here(kChannelIndexFileId));
    }
    if (useCache && !m_env.itemCache.Put(dest)) {
      return FailChannel(m_env.hub, Here(kChannelIndexFileId, kWarning), m_channel);
    }
  }
  if (m_env.parameters.VerboseIndex()) {
    m_env.hub.Notify(Here(kChannelIndexFileId, kLogOnly), "BuildCache(%d) %s %s",
                     static_cast<int>(direction), ToString(m_channel).c_str(),
                     DurationToString(stopwatch.ElapsedMs()).c_str());
  }
  return true;
}

// Any number may be another channel's, except one that a file names as its first. Such a dat was
// left out as lost, or has more sections than an array holds; either way its file is rebuilt, and
// it must not keep the service from being set up.
void CChannelIndex::ReportUnloadable(uint64_t datId, ZaFileInfo* brokenFile) {
  const IdxFileGroup files = FileSet().Primary();
  const auto file = std::ranges::find(files, datId, &ZaIdxFile::m_minDatSeq);
  if (file != files.end()) m_files.ReportBrokenFile((*file)->m_info, brokenFile);
}

std::optional<Form> CChannelIndex::GetFileVersion(uint64_t datId) {
  for (const ZaIdxFile* file : FileSet().Primary()) {
    if (file->DatRange().Contains(datId)) return file->m_version;
  }
  return std::nullopt;
}

std::optional<DatSelection> CChannelIndex::CalcDatIdRange(const _ZATIME& begin,
                                                          const _ZATIME& end) {
  if (begin > end) {
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s [%s] [%s]", ToString(m_channel).c_str(),
                     ToString(begin).c_str(), ToString(end).c_str());
    return std::nullopt;
  }
  const DayQuarter from(begin);
  const DayQuarter upTo = LastQuarterBefore(end);
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  for (const ZaIdxFile* file : FileSet().Primary()) {
    // With nothing found so far, value_or compares the dat with itself, so the first hit is taken
    // as it is.
    if (const auto dat = FirstDatFrom(*file, from)) first = std::min(*dat, first.value_or(*dat));
    if (const auto dat = LastDatUpTo(*file, upTo)) last = std::max(*dat, last.value_or(*dat));
  }
  // The bounds cross when the period falls between two dats. If dat 7 starts at 11:00 and dat 8 at
  // 14:00, asking for 12:00 to 13:00 gives first = 8 and last = 7, hence no selection.
  if (!m_dats || !first || !last || *first > *last) return std::nullopt;
  return DatSelection{.matching = {*first, *last}, .recorded = *m_dats};
}

bool CChannelIndex::HasRecord(const _ZATIME& begin, const _ZATIME& end) {
  if (begin > end) return CalcDatIdRange(begin, end).has_value();  // which reports it
  // Widens the period to whole quarters, with the end left out: 10:20 to 10:50 becomes 10:15 up to
  // 11:00.
  const int64_t fromMs = StartMsOf(DayQuarter(begin));
  const int64_t untilMs = StartMsOf(LastQuarterBefore(end)) + kMsPerQuarter;
  return std::ranges::any_of(FileSet().Primary(),
                             [&](ZaIdxFile* file) { return Covers(*file, fromMs, untilMs); });
}

bool CChannelIndex::ReadSectionInfo(const IdxItem& item, IdxItemHead& head,
                                    CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable,
                                    ZaFileInfo* brokenFile) {
  // A query may still hold an item whose dat has been recycled since. That is no fault of the file.
  ZaIdxFile* const file = FileSet().Find(item.idxSeq);
  if (file == nullptr || item.datSeq < file->m_minDatSeq) return false;

  const ZaFileInfo& info = file->m_info;
  // The item must agree with the file it names in location, dat range and day. A dat below the
  // range was dealt with above as recycled, so what fails here counts against the file.
  if (info.locationID != item.locationIdx || item.datSeq > file->m_maxDatSeq ||
      ZaTimeIsDateChanged(info.clock, TimeOf(item.startClock))) {
    FailFile(m_env.hub, Here(kChannelIndexFileId), info);
    return m_files.ReportBrokenFile(info, brokenFile);
  }
  if (!m_files.Open(*file, brokenFile)) return FailFile(m_env.hub, Here(kChannelIndexFileId), info);

  // Stays in force until the method returns, and so spans the reads of both the head and the
  // tables.
  const auto busy = m_files.MarkBusy(info);
  if (!ReadHead(*file, item, head, brokenFile)) return false;
  // Only a head that has passed ReadHead gets this far, so the tables are never read by an
  // unchecked one.
  const std::optional<uint64_t> tableBytes = ZaIdxFile::ReadTables(
      *file->m_hFile, item.idxPos, head, iblockTable, frameTable, m_env.scratch.Bytes());
  if (!tableBytes) {
    // A set error code means that the transfer failed, and the file gets closed. Without one the
    // failure is only logged as a warning against the file.
    if (file->m_hFile->m_error_code != 0) return m_files.ReportIoFailure(*file, brokenFile);
    return FailFile(m_env.hub, Here(kChannelIndexFileId, kWarning), info);
  }
  m_env.ioCounter.AddRead(sizeof(head) + *tableBytes);
  return true;
}

void CChannelIndex::ReportContradiction(const IdxItem& item) {
  const ZaIdxFile* const file = FileSet().Find(item.idxSeq);
  // The file may have left the set since the item was handed out; then there is nothing to mark.
  if (file == nullptr) return;
  m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %" PRIu64 " %d",
                   ToString(m_channel).c_str(), file->m_info.seq, item.datSeq, item.sectionIdx);
  m_files.ReportBrokenFile(file->m_info);
}

bool CChannelIndex::ReadHead(ZaIdxFile& file, const IdxItem& item, IdxItemHead& head,
                             ZaFileInfo* brokenFile) {
  if (!ReadCheckedHead(file, item.idxPos, head, brokenFile)) return false;
  // A head can be valid and still belong to another section. Building the item anew from what is
  // on disk and comparing it with the caller's shows whether this position holds the record that
  // was asked for.
  const IdxItem stored = file.MakeItem(head, item.idxPos);
  if (IdxItemSame(stored, item) && !IdxItemsClash(stored, item)) return true;
  FailFile(m_env.hub, Here(kChannelIndexFileId), file.m_info);
  return m_files.ReportBrokenFile(file.m_info, brokenFile);
}

bool CChannelIndex::ReadCheckedHead(ZaIdxFile& file, uint32_t position, IdxItemHead& head,
                                    ZaFileInfo* brokenFile) {
  const ZaFileInfo& info = file.m_info;
  if (!ZaFileRead(*file.m_hFile, position, AsMutableBytes(head))) {
    // This closes the file, so after a false result the caller must not go on using its handle.
    return m_files.ReportIoFailure(file, brokenFile);
  }
  uint32_t reason = 0;
  // Checked before anyone uses the head; `reason` serves only the log line.
  if (!file.CheckHead(head, position, reason)) {
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s %d %" PRIu64 " %u",
                     ToString(info.chdef).c_str(), info.locationID, info.seq, reason);
    return m_files.ReportBrokenFile(info, brokenFile);
  }
  return true;
}

}  // namespace fv
