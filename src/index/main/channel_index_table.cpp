/*
 * Keeps one index per master channel and feeds it from set-up, from newly written sections and
 * from files that leave. Set-up lists the idx files of each location, then loads the caches. A
 * written section is parked until its number is due, then queues in m_waiting until an idx file
 * can take it. Additions and removals run through ChangeIndex, which makes and drops indexes as
 * needed. Sections that cannot be indexed get their day marked for repair, or owed until the day
 * has an idx file. FlushAll and CloseAll push along what still waits.
 */
#include "index/main/channel_index_table.h"

#include <algorithm>
#include <set>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/time.h"
#include "host/server_id_map.h"
#include "index/main/index_environment.h"
#include "index/main/reports.h"
#include "storage/listing/file_holder_set.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

// The first flush may come right after a section was parked; the second a full period later.
constexpr uint64_t kFlushesUntilGapIsGivenUp = 2;
// The tables of a section that waits for an idx file are held in memory until it is indexed.
constexpr size_t kMaxWaitingSections = 32;

}  // namespace

// Takes the key as it is. Entries are made under master keys only, so an alias has to go through
// FindForQuery.
CChannelIndex* CChannelIndexTable::Find(const ChannelKey& channel) {
  const auto found = m_entries.find(channel);
  return found != m_entries.end() ? &found->second : nullptr;
}

CChannelIndex* CChannelIndexTable::FindForQuery(const ChannelKey& channel) {
  return Find(m_env.aliases.Master(channel));
}

// Makes the channel's index if need be, and drops it if the change leaves it without a file.
template <class Change>
auto CChannelIndexTable::ChangeIndex(const ChannelKey& channel, Change change) {
  const ChannelKey master = m_env.aliases.Master(channel);
  CChannelIndex& index = m_entries.try_emplace(master, m_env, master).first->second;
  // This destroys the index, so a change must not return a pointer or reference into it.
  const auto dropIfEmpty = [&] {
    if (!index.FileSet().IsEmpty()) return;
    m_entries.erase(master);
    // Or-ed in, so that a removal that finds nothing does not wipe out a change noted earlier.
    m_keyListChanged |= m_keyList.Remove(master);
  };
  try {
    const auto result = change(index);
    dropIfEmpty();
    return result;
  } catch (const std::bad_alloc&) {
    // An index made just now may have got no file before memory ran out; it must not stay behind
    // empty.
    dropIfEmpty();
    throw;
  }
}

// Empty optional: set-up cannot go on. A list with entries: these idx files are broken. An empty
// list: the index is complete.
std::optional<std::vector<ZaFileInfo>> CChannelIndexTable::Build(CZaFileHolderSet* holders,
                                                                 uint64_t suspectIdxSeq) {
  std::vector<ZaFileInfo> broken;
  Stopwatch stopwatch;
  for (int location = 0; m_env.HasLocation(location); ++location) {
    const std::optional<int> listed = AddLocation(holders, location, suspectIdxSeq, broken);
    if (!listed) {
      m_env.hub.Error(Here(kIndexTableFileId, kWarning), errors::kMemoryExhausted);
      return std::nullopt;
    }
    m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly), "list idx file: [%s]: n=%d %s",
                     m_env.roots[location].c_str(), *listed,
                     DurationToString(stopwatch.LapMs()).c_str());
  }
  // The caches are loaded only when no listed file was found broken.
  if (!broken.empty()) return broken;

  ZaFileInfo culprit;
  if (!BuildCacheAll(culprit)) {
    // A failure that names no idx file cannot be put down to one, so it ends the set-up instead of
    // adding to the list.
    if (!IsIdxFile(culprit)) {
      m_env.hub.Error(Here(kIndexTableFileId), errors::kIndexCacheFailed);
      return std::nullopt;
    }
    LogBrokenFile("", culprit);
    broken.push_back(culprit);
  }
  m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly), "build cache: [%s]: %s", "All",
                   DurationToString(stopwatch.LapMs()).c_str());
  return broken;
}

// Returns how many idx files the location has; empty when memory or descriptors ran out.
std::optional<int> CChannelIndexTable::AddLocation(CZaFileHolderSet* holders, int location,
                                                   uint64_t suspectIdxSeq,
                                                   std::vector<ZaFileInfo>& broken) {
  // Without holders, or without a worker for the location, there is nothing to list; that counts
  // as zero files, not as a failure.
  if (holders == nullptr) return 0;
  const CZaFileHolderSet::WorkerHandle worker = holders->Worker(location);
  if (!worker) return 0;

  int listed = 0;
  worker->BeginFetch(kIdxFiles);
  while (const std::optional<ZaFileInfo> info = worker->FetchNext()) {
    ++listed;
    // A suspectIdxSeq of 0 means no suspect. The suspect counts as broken without AddIdxFile being
    // called for it.
    const bool isSuspect = suspectIdxSeq != 0 && info->seq == suspectIdxSeq;
    const Admission admission = isSuspect ? Admission::kBrokenFile : AddIdxFile(*info);
    // Running out of resources says nothing about the file, so it is not listed as broken and the
    // whole location is given up.
    if (admission == Admission::kOutOfResources) return std::nullopt;
    if (admission == Admission::kBrokenFile) {
      LogBrokenFile(isSuspect ? "pre-" : "", *info);
      broken.push_back(*info);
    }
  }
  return listed;
}

// If the file is refused and the channel has no other, ChangeIndex drops the index it made for it.
Admission CChannelIndexTable::AddIdxFile(const ZaFileInfo& info) {
  const Admission admission = ChangeIndex(
      info.chdef, [&](CChannelIndex& index) { return index.Files().AddIdxFileFromDisk(info); });
  if (admission != Admission::kAdded) FailFile(m_env.hub, Here(kIndexTableFileId), info);
  return admission;
}

// Stops at the first channel that fails, so brokenFile names one culprit at most.
bool CChannelIndexTable::BuildCacheAll(ZaFileInfo& brokenFile) {
  for (auto& [channel, index] : m_entries) {
    if (!index.LoadOldest(&brokenFile) || !index.CheckNewest(&brokenFile)) {
      return FailChannel(m_env.hub, Here(kIndexTableFileId), channel);
    }
  }
  return true;
}

void CChannelIndexTable::LogBrokenFile(const char* prefix, const ZaFileInfo& info) const {
  m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly), "%sbroken idx: %d<%s>", prefix,
                   info.locationID, ZaBuildFileName(info).value_or("").c_str());
}

bool CChannelIndexTable::OnItemWritten(WrittenSection section) {
  // Channel and number are copied out first, since Park is handed the section by move and the
  // message below still needs them.
  const ChannelKey channel = section.info.channel;
  const uint32_t number = section.info.sectionNumber;
  CChannelIndexSeqArray& sequence = m_sequences[channel];
  if (sequence.Park(std::move(section))) return AppendReady(channel, sequence);
  m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly), "%s dropped stale section %u",
                   ToString(channel).c_str(), number);
  return false;
}

// One arrival can release several sections: with 6 and 7 parked, 5 lets all three move on in
// order.
bool CChannelIndexTable::AppendReady(const ChannelKey& channel, CChannelIndexSeqArray& sequence) {
  // This makes a queue even when no section is ready; IndexWaiting removes it again if it is
  // empty.
  Waiting& waiting = m_waiting[channel];
  while (std::optional<WrittenSection> section = sequence.PopReady()) {
    waiting.push_back(std::move(*section));
  }
  return IndexWaiting(channel);
}

// The sections wait only for as long as their tables may be held.
bool CChannelIndexTable::IndexWaiting(const ChannelKey& channel) {
  const auto found = m_waiting.find(channel);
  if (found == m_waiting.end()) return true;
  Waiting& waiting = found->second;
  bool allKept = true;
  while (!waiting.empty()) {
    const WrittenSection& section = waiting.front();
    const Appended appended = Guarded([&] { return Append(section); });
    if (appended == Appended::kNeedsIdxFile) {
      // With 32 queued the front may wait. With 33 it is given up and taken off, and the loop then
      // tries the next one with 32 left.
      if (waiting.size() <= kMaxWaitingSections) break;
      GiveUpSection(section.info);
    }
    allKept &= appended == Appended::kAdded || appended == Appended::kNeedsIdxFile;
    // The reference to the front section ends here, so nothing above may pop the queue.
    waiting.pop_front();
  }
  // Erased only after the loop, because waiting refers into this entry.
  if (waiting.empty()) m_waiting.erase(found);
  return allKept;
}

// A section that memory ran short for is on disk all the same: its day goes to the next set-up.
Appended CChannelIndexTable::Append(const WrittenSection& section) {
  try {
    return ChangeIndex(section.info.channel, [&](CChannelIndex& index) {
      const Appended added = index.AddItem(section);
      // Adding the item may have brought the idx file that an owed day was waiting for.
      MarkOwedDays(index);
      return added;
    });
  } catch (const std::bad_alloc&) {
    GiveUpSection(section.info);
    return Appended::kLeftOut;
  }
}

void CChannelIndexTable::RetryWaiting() {
  // The keys are copied because IndexWaiting erases finished queues, which would upset a loop over
  // m_waiting itself.
  std::vector<ChannelKey> channels;
  for (const auto& [channel, waiting] : m_waiting) channels.push_back(channel);
  for (const ChannelKey& channel : channels) static_cast<void>(IndexWaiting(channel));
}

// The section is on disk, but the index cannot show it in this run.
void CChannelIndexTable::GiveUpSection(const SectionInfo& info) {
  const bool marked = Guarded([&] {
    return ChangeIndex(info.channel,
                       [&](CChannelIndex& index) { return index.MarkDayForRepair(info); });
  });
  if (!marked) {
    // Else a file that a later section makes for the day would hide this one's dat from repair.
    Guarded([&] {
      // Filed under the master key, since MarkOwedDays looks it up by the index's own channel.
      std::vector<SectionInfo>& owed = m_owedDays[m_env.aliases.Master(info.channel)];
      // One entry per location and day is enough: sections lost at 10:00 and 14:00 of one day
      // leave a single entry.
      const bool isOwed = std::ranges::any_of(owed, [&](const SectionInfo& other) {
        return other.locationIndex == info.locationIndex &&
               !ZaTimeIsDateChanged(other.start_clock, info.start_clock);
      });
      if (!isOwed) owed.push_back(info);
    });
  }
  m_env.hub.Notify(Here(kIndexTableFileId, NotifyKind::kError).At(info.locationIndex),
                   "%s %" PRIu64 ".%u <%d> %s", ToString(info.channel).c_str(), info.seq,
                   info.indexInDat, info.locationIndex,
                   marked ? "marked for repair" : "not indexed");
}

// Marks each owed day that has an idx file by now.
void CChannelIndexTable::MarkOwedDays(CChannelIndex& index) {
  const auto owed = m_owedDays.find(index.Channel());
  if (owed == m_owedDays.end()) return;
  // Days that still cannot be marked stay owed for a later call.
  std::erase_if(owed->second,
                [&](const SectionInfo& info) { return index.MarkDayForRepair(info); });
  if (owed->second.empty()) m_owedDays.erase(owed);
}

// Each call counts as one tick for every sequence. CloseAll passes 0, as it has no later period to
// wait for.
void CChannelIndexTable::GiveUpGaps(uint64_t ticks) {
  for (auto& [channel, sequence] : m_sequences) {
    sequence.Tick();
    // Behind one gap there may be another, so this repeats until the sequence has none to give up.
    // AppendReady leaves m_sequences itself alone, so the outer loop can go on.
    while (const auto gap = sequence.GiveUpGap(ticks)) {
      m_env.hub.Notify(Here(kIndexTableFileId), "%s gave up %u section(s) from %u",
                       ToString(channel).c_str(), gap->count, gap->first);
      AppendReady(channel, sequence);
    }
  }
}

void CChannelIndexTable::OnDatItemsChanged(const DatRemoval& removal) {
  const ZaFileInfo& dat = removal.dat;
  // Sections of a dat that has left must not be indexed afterwards. If dat 8 leaves location 1,
  // queued sections of dats up to 8 there go, while those in other locations stay.
  if (const auto waiting = m_waiting.find(dat.chdef); waiting != m_waiting.end()) {
    std::erase_if(waiting->second, [&](const WrittenSection& section) {
      return section.info.seq <= dat.seq && section.info.locationIndex == dat.locationID;
    });
  }
  // Checked first, because ChangeIndex would make an index for a channel that has none.
  if (FindForQuery(dat.chdef) == nullptr) {
    m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly, LogLevel::kInfo), "%s %d ghost %" PRIu64,
                     ToString(dat.chdef).c_str(), dat.locationID, dat.seq);
    return;
  }
  ChangeIndex(dat.chdef, [&](CChannelIndex& index) { return index.UpdateItems(removal); });
}

// Expects at least one file, and files of a single channel: the first one's channel stands for
// all.
bool CChannelIndexTable::OnIdxFilesReturned(std::span<const ZaFileInfo> files) {
  const ChannelKey& channel = files.front().chdef;
  return ChangeIndex(channel, [&](CChannelIndex& index) { return index.ReturnIdxFiles(files); }) ||
         FailChannel(m_env.hub, Here(kIndexTableFileId), channel);
}

// Empty when the key list has not changed. A channel that fails its check is reported and the
// others are still checked.
std::optional<ChannelKeyList> CChannelIndexTable::CheckAll() {
  for (auto& [channel, index] : m_entries) {
    if (!index.Check(m_keyList, m_keyListChanged)) {
      FailChannel(m_env.hub, Here(kIndexTableFileId), channel);
    }
  }
  if (!m_keyListChanged) return std::nullopt;
  return m_keyList;
}

// Gaps go first, since giving one up can free sections to append; the files are flushed last, so
// that the flush takes in what was just appended.
void CChannelIndexTable::FlushAll() {
  GiveUpGaps(kFlushesUntilGapIsGivenUp);
  RetryWaiting();
  for (auto& [channel, index] : m_entries) index.Files().FlushAll();
}

void CChannelIndexTable::ReleaseIdle(uint32_t nowTick) {
  for (auto& [channel, index] : m_entries) index.Files().ReleaseIdle(nowTick);
}

void CChannelIndexTable::CloseAll() {
  GiveUpGaps(0);
  RetryWaiting();
  // The queues are taken out of the member, which leaves m_waiting empty for good.
  for (const auto& [channel, waiting] : std::exchange(m_waiting, {})) {
    for (size_t i = 0; i < waiting.size(); ++i) {
      // One call per run of the same dat: queued dats 7, 7, 8 give two calls, for the first 7 and
      // for the 8.
      if (i == 0 || waiting[i].info.seq != waiting[i - 1].info.seq) GiveUpSection(waiting[i].info);
    }
  }
  // Closing comes last, after the days above have been marked.
  for (auto& [channel, index] : m_entries) index.Files().CloseAll();
}

void CChannelIndexTable::DumpHostel() const {
  m_env.hub.Notify(Here(kIndexTableFileId, kLogOnly), "cache hostel: %s",
                   m_env.itemCache.FormatStats().c_str());
}

// A channel whose index can name no oldest and newest dat gets no row.
std::vector<ChannelDats> CChannelIndexTable::ListChannels() {
  std::vector<ChannelDats> rows;
  for (auto& [channel, index] : m_entries) {
    if (const auto dats = index.GetOldestNewestDatId()) rows.push_back({channel, *dats});
  }
  return rows;
}

// Compares with the last id only, so it relies on m_entries keeping the channels of one server
// side by side; otherwise an id would appear twice.
std::vector<uint64_t> CChannelIndexTable::GetServerIdList() const {
  std::vector<uint64_t> ids;
  for (const auto& [channel, index] : m_entries) {
    if (ids.empty() || ids.back() != channel.serverId) ids.push_back(channel.serverId);
  }
  return ids;
}

// No channels given means all of them. The set merges days that several channels share and returns
// them in order.
std::vector<_ZATIME> CChannelIndexTable::GetRecordDays(std::span<const ChannelKey> channels,
                                                       const std::optional<_ZATIME>& from,
                                                       int biasMinutes) {
  std::vector<CChannelIndex*> selected;
  for (auto& [channel, index] : m_entries) {
    if (channels.empty() || std::ranges::find(channels, channel) != channels.end()) {
      selected.push_back(&index);
    }
  }
  // Every start first, so that ends are read only where no section starts on the next day.
  std::set<_ZATIME> days;
  for (const CChannelIndex* index : selected) index->AddStartDays(biasMinutes, days);
  for (CChannelIndex* index : selected) index->AddDaysRunInto(biasMinutes, days);
  if (!from) return {days.begin(), days.end()};
  // The days were gathered with the bias applied, so from is shifted too before comparing: with 60
  // minutes, 23:30 becomes 00:30 of the next day.
  return {days.lower_bound(ZaTimeApplySpan64(*from, biasMinutes * kMsPerMinute)), days.end()};
}

// Without channels the result is a single answer for the whole index. Otherwise there is one
// answer per channel, in the order asked, and false for a channel without an index.
std::vector<bool> CChannelIndexTable::HasRecord(std::span<const ChannelKey> channels,
                                                const _ZATIME& begin, const _ZATIME& end) {
  if (channels.empty()) {
    const auto hasRecord = [&](auto& entry) { return entry.second.HasRecord(begin, end); };
    return {std::ranges::any_of(m_entries, hasRecord)};
  }
  std::vector<bool> answers;
  for (const ChannelKey& channel : channels) {
    CChannelIndex* const index = Find(channel);
    answers.push_back(index != nullptr && index->HasRecord(begin, end));
  }
  return answers;
}

}  // namespace fv
