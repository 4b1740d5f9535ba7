// CChannelIndex: how a dat that has left the storage leaves the index.

#include <algorithm>
#include <vector>

#include "host/parameters.h"
#include "index/main/channel_index.h"
#include "index/main/idx_group_walker.h"
#include "index/main/index_environment.h"
#include "index/main/quarter_offset.h"
#include "index/main/reports.h"
#include "storage/recycling/channel_record.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

// A channel that misses its time span by no more than this is not worth a complaint.
constexpr int64_t kToleratedLackMs = kMsPerMinute;

int64_t StartOf(const IdxItem& item) { return static_cast<int64_t>(item.startClock); }

std::string StartText(const IdxItem& item) { return ClockText(StartOf(item)); }

// Null when no slot has items.
const IdxQuarterSlot* FirstUsedSlot(const IdxQuarterArray& quarters) {
  const auto used =
      std::ranges::find_if(quarters.slots, [](const IdxQuarterSlot& s) { return s.count > 0; });
  return used != quarters.slots.end() ? &*used : nullptr;
}

// Whether the slots name the item as the file's first.
bool IsFirstItem(const IdxQuarterArray& quarters, const IdxItem& item) {
  const QuarterOffset start = QuarterOf(StartOf(item));
  const IdxQuarterSlot& slot = quarters.slots[start.slot];
  return quarters.IsFirstSlot(start.slot) && slot.position == item.idxPos &&
         slot.firstOffsetMs == start.offsetMs && slot.minDatSeq == item.datSeq;
}

// Whether what remains of a file once the dat has left makes sense.
bool IsSoundWithout(uint64_t datId, const ZaIdxFile& file, const IdxQuarterArray& remaining,
                    CZaNotify& hub) {
  const IdxQuarterSlot* first = FirstUsedSlot(remaining);
  return first == nullptr ||
         (first->minDatSeq > datId &&
          remaining.Verify(file.m_version, first->minDatSeq, file.m_maxDatSeq, &hub));
}

// Dats leave oldest first, so a removal should take exactly one.
void LogOutcome(CZaNotify& hub, const ChannelKey& channel, const ZaFileInfo& dat, int removed) {
  const std::string name = ToString(channel);
  if (removed == 0) {
    hub.Notify(Here(kChannelIndexFileId, kLogOnly, LogLevel::kInfo), "%s ghost %" PRIu64 " <%d>",
               name.c_str(), dat.seq, dat.locationID);
  } else if (removed == 1) {
    hub.Notify(Here(kChannelIndexFileId, kLogOnly, LogLevel::kVerbose),
               "%s recycled %" PRIu64 " <%d>", name.c_str(), dat.seq, dat.locationID);
  } else {
    hub.Notify(Here(kChannelIndexFileId, kLogOnly, LogLevel::kInfo), "%s rogue %" PRIu64 " <%d> %d",
               name.c_str(), dat.seq, dat.locationID, removed);
  }
}

}  // namespace

bool CChannelIndex::UpdateItems(const DatRemoval& removal) {
  const ZaFileInfo& dat = removal.dat;
  const auto removed = Guarded([&] { return RemoveDatsUpTo(dat.seq, dat.locationID); });
  CalcOldestNewestDatId();
  if (FileSet().GetGroup(dat.locationID).empty()) m_perLocation.erase(dat.locationID);
  if (removed) {
    LogOutcome(m_env.hub, m_channel, dat, *removed);
    if (removal.retention) CheckRecycleCondition(*removal.retention);
  } else {
    m_env.hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %d", ToString(m_channel).c_str(),
                     dat.seq, dat.locationID);
  }
  // A dat that the oldest array left out as lost may now be the oldest that the files name: it has
  // left the storage as the dats before it did, and goes as they went, after the announced one.
  if (m_dats && !m_oldest.IsEmpty() && m_oldest.First().datId != m_dats->first) {
    m_oldest.Reset();
    static_cast<void>(LoadOldest());
  }
  return removed.has_value();
}

std::optional<int> CChannelIndex::RemoveDatsUpTo(uint64_t datId, int32_t location) {
  CIdxItemArray& local = GetLocationItems(location);
  for (int removed = 0;; ++removed) {
    const IdxFileGroup group = FileSet().GetGroup(location);
    if (group.empty()) return removed;
    const uint64_t oldest = local.IsEmpty() ? DatRangeOf(group).first : local.First().datId;
    if (oldest > datId || (oldest < datId && IsStillStored(oldest, location))) return removed;

    if (local.IsEmpty()) {
      IdxGroupWalker walker(m_env, m_files, group, nullptr, IdxGroupWalker::LostDats::kKeep);
      if (!walker.Load(oldest, Direction::kForward, local) || local.IsEmpty()) return std::nullopt;
    }
    if (!RemoveHeadDat(location, local)) return std::nullopt;
  }
}

// Only the dats that have left go: one that a reader holds, for one, stays in the storage when
// recycling takes a later dat of another channel, and stays listed and playable.
bool CChannelIndex::IsStillStored(uint64_t datId, int32_t location) const {
  const std::optional<ZaFileInfo> held = m_env.recycle.FindNewestDatBelow(m_channel, datId + 1);
  return held && held->seq == datId && held->locationID == location;
}

// A crash between recycling a dat and the flush of its idx file's header leaves the file listing
// the dat, although the storage holds only later dats of the channel there. No query could read it,
// so it leaves the index as that recycling would have made it leave. The dat after it stays listed,
// so that the channel keeps its files.
void CChannelIndex::ForgetRecycledHead() {
  while (!m_oldest.IsEmpty() && m_oldest.EndOfKey(m_oldest.First().datId) < m_oldest.Count()) {
    const IdxItem& first = m_oldest.First();
    const uint64_t seq = first.datSeq;
    const int32_t location = first.locationIdx;
    const std::vector<ListedDat> listed =
        m_env.recycle.CheckListedDats(m_channel, location, std::span(&seq, 1));
    if (listed.empty() || listed.front().standing != ListedDat::Standing::kReleased) return;
    const std::optional<int> removed = Guarded([&] { return RemoveDatsUpTo(seq, location); });
    CalcOldestNewestDatId();
    if (!removed || *removed == 0) return;
    ZaFileInfo dat;
    dat.seq = seq;
    dat.locationID = location;
    LogOutcome(m_env.hub, m_channel, dat, *removed);
  }
}

CIdxItemArray& CChannelIndex::GetLocationItems(int32_t location) {
  return m_perLocation.try_emplace(location, m_env.itemStorage, m_channel).first->second;
}

bool CChannelIndex::RemoveHeadDat(int32_t location, CIdxItemArray& local) {
  const std::optional<std::vector<FileCut>> cuts = PlanCuts(local);
  if (!cuts) return false;

  const uint64_t datId = local.First().datId;
  m_env.itemCache.InvalidateKey(m_channel, datId, location);
  m_oldest.RemoveAtLocation(datId, location);
  m_newest.RemoveAtLocation(datId, location);
  local.RemoveHeadKey();
  if (m_lastAppended && m_lastAppended->datId == datId) m_lastAppended.reset();

  bool allGivenBack = true;
  for (const FileCut& cut : *cuts) allGivenBack &= ApplyCut(cut);
  return allGivenBack;
}

// Works on copies of the slots, so that a failure half-way through the dat changes nothing.
std::optional<std::vector<CChannelIndex::FileCut>> CChannelIndex::PlanCuts(
    const CIdxItemArray& local) {
  const uint64_t datId = local.First().datId;
  std::vector<FileCut> cuts;
  for (int32_t index = 0, end = local.EndOfKey(datId); index < end; ++index) {
    ZaIdxFile* const file = FileSet().Find(local.ItemAt(index).idxSeq);
    FV_CHECK(file != nullptr);
    if (cuts.empty() || cuts.back().file != file) cuts.push_back({file, *file->m_quarter_array});
    if (!CheckSequence(local, index) || !IsFirstItem(cuts.back().quarters, local.ItemAt(index))) {
      m_files.ReportBrokenFile(file->m_info);
      return std::nullopt;
    }
    if (!TakeOutOfSlots(local, index, cuts.back())) return std::nullopt;
  }
  for (const FileCut& cut : cuts) {
    if (IsSoundWithout(datId, *cut.file, cut.quarters, m_env.hub)) continue;
    m_files.ReportBrokenFile(cut.file->m_info);
    return std::nullopt;
  }
  return cuts;
}

bool CChannelIndex::CheckSequence(const CIdxItemArray& local, int32_t index) const {
  const IdxItem& first = local.First();
  const IdxItem& item = local.ItemAt(index);
  if (item.sectionIdx == index && StartOf(item) >= StartOf(first) &&
      item.iblockInfoPos > item.iblockPos) {
    return true;
  }
  CZaNotify& hub = m_env.hub;
  const std::string name = ToString(m_channel);
  hub.Notify(Here(kChannelIndexFileId), "%s %" PRIu64 " %" PRIu64, name.c_str(), first.datId,
             item.datId);
  hub.Notify(Here(kChannelIndexFileId), "%s %d %d", name.c_str(), index, item.sectionIdx);
  hub.Notify(Here(kChannelIndexFileId), "%s %s %s", name.c_str(), StartText(item).c_str(),
             StartText(first).c_str());
  hub.Notify(Here(kChannelIndexFileId), "%s %u %u", name.c_str(), item.iblockInfoPos,
             item.iblockPos);
  return false;
}

// The item is the first of the cut's slots. Its successor in the file takes its place.
bool CChannelIndex::TakeOutOfSlots(const CIdxItemArray& local, int32_t index, FileCut& cut) {
  const int slotIndex = QuarterOf(StartOf(local.ItemAt(index))).slot;
  IdxQuarterSlot& slot = cut.quarters.slots[slotIndex];
  if (--slot.count == 0) {
    slot = {};
    return true;
  }
  const std::optional<IdxItem> next = NextInFile(local, index, *cut.file);
  if (!next) return false;
  const QuarterOffset start = QuarterOf(StartOf(*next));
  if (start.slot != slotIndex) return m_files.ReportBrokenFile(cut.file->m_info);
  slot.position = next->idxPos;
  slot.firstOffsetMs = start.offsetMs;
  slot.minDatSeq = next->datSeq;
  return true;
}

std::optional<IdxItem> CChannelIndex::NextInFile(const CIdxItemArray& local, int32_t index,
                                                 ZaIdxFile& file) {
  if (index + 1 < local.Count() && local.ItemAt(index + 1).idxSeq == file.m_info.seq) {
    return local.ItemAt(index + 1);
  }
  if (!m_files.Open(file)) {
    m_env.hub.Notify(Here(kChannelIndexFileId));
    return std::nullopt;
  }
  const auto busy = m_files.MarkBusy(file.m_info);
  const std::optional<IdxItem> next = file.FindNextItem(local.ItemAt(index), m_env.hub);
  if (next) {
    m_env.ioCounter.AddRead(sizeof(IdxItemHead));
  } else {
    m_env.hub.RecordFirstEvent(file.m_info);
    FailChannel(m_env.hub, Here(kChannelIndexFileId), m_channel);
  }
  return next;
}

// The header follows at the next flush. False when an emptied file could not be given back.
bool CChannelIndex::ApplyCut(const FileCut& cut) {
  ZaIdxFile& file = *cut.file;
  const IdxQuarterSlot* first = FirstUsedSlot(cut.quarters);
  if (first == nullptr) return Guarded([&] { return m_files.GiveBack(file); });
  *file.m_quarter_array = cut.quarters;
  file.m_reach = {};  // what the dat's sections reached is no longer recorded
  file.m_minDatSeq = first->minDatSeq;
  file.m_bDirty = true;
  file.m_tick_latest_access = platform::TickMs();
  return true;
}

void CChannelIndex::CheckRecycleCondition(const DatRemoval::Retention& retention) {
  const int64_t limitMs = retention.row.timeSpanLimitHours * kMsPerHour;
  if (limitMs <= 0 || m_oldest.IsEmpty()) return;
  const int64_t spanMs = ZaTimeToUNIXEpoch(retention.now) - StartOf(m_oldest.First());
  if (spanMs <= 0) return;

  const bool log = m_env.parameters.LogIrc();
  const int64_t lackMs = limitMs - spanMs;
  if (lackMs <= 0) {
    m_env.hub.IrcFulfilled(log, Here(kChannelIndexFileId, kLogOnly), retention.row.channel);
  } else if (lackMs > kToleratedLackMs) {
    m_env.hub.IrcUnfulfilled(log, Here(kChannelIndexFileId, kLogOnly), IrcInsert::kIfAbsent,
                             retention.row, retention.now,
                             {.sizeMb = std::nullopt,
                              .timeSpanHours = static_cast<uint32_t>(spanMs / kMsPerHour),
                              .lackMs = lackMs});
  }
}

}  // namespace fv
