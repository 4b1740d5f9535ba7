// The operations that list sections. They read the index only.

#include <algorithm>

#include "foundation/resource_pools.h"
#include "index/query/quarter_range.h"
#include "index/query/query_exec.h"
#include "index/query/query_index.h"
#include "index/query/query_rows.h"
#include "index/query/recording_state.h"
#include "index/query/reports.h"
#include "index/query/section_tables.h"

namespace fv {
namespace {

// Earlier than any recording: a range from here to a time holds every section that starts before.
constexpr _ZATIME kCalendarStart{1601, 1, 1, 0, 0, 0, 0};

bool StartsBefore(const IdxItem& item, int64_t timeMs) {
  return static_cast<int64_t>(item.startClock) < timeMs;
}

// Follows how much of the host's buffer for one table is used, and how much it would need.
class TableFill {
 public:
  explicit TableFill(const TableOutput& output) : m_output(output) {}

  bool IsWanted() const { return !m_output.bytes.empty(); }
  bool HasRoomFor(uint32_t rows) const {
    return !IsWanted() || (m_written + rows) * kRowBytes <= m_output.bytes.size();
  }
  MutableByteView Claim(uint32_t rows) {
    const MutableByteView place = m_output.bytes.subspan(m_written * kRowBytes, rows * kRowBytes);
    m_written += rows;
    return place;
  }
  void Count(uint32_t rows) { m_total += rows; }
  void Publish() const {
    SetIfGiven(m_output.written, m_written);
    SetIfGiven(m_output.total, std::min<uint64_t>(m_total, UINT32_MAX));
  }

 private:
  static constexpr size_t kRowBytes = CZa4DwordArray::kEntryBytes;

  const TableOutput& m_output;
  uint64_t m_written = 0;
  uint64_t m_total = 0;
};

// A table that is not wanted is null.
struct SectionTables {
  bool Match(const IdxItem& item) const {
    return (iblocks == nullptr || iblocks->EntryCount() == uint64_t{item.iblockCount} + 1) &&
           (frames == nullptr || frames->EntryCount() == item.frameCount);
  }
  bool CopyOut(const IdxItem& item, TableFill& iblockFill, TableFill& frameFill) const {
    return (iblocks == nullptr ||
            ConvertIBlockTable(*iblocks, item.DatForm(), iblockFill.Claim(item.iblockCount))) &&
           (frames == nullptr || frames->Read(0, frameFill.Claim(item.frameCount)));
  }

  CZa4DwordArray* iblocks;
  CZa4DwordArray* frames;
};

}  // namespace

// On the main and the autarky source, whose record days and quarter hours count what sections
// cover, a section that begins before the range and runs into it comes first. The expiry horizon
// cuts it off as it does every section that starts before it.
bool CZaQueryExec::Run(const BrowseItemsRequest& request, Loan loan) {
  const _ZATIME begin = EffectiveBegin(request.begin);
  if (begin >= request.end) return true;
  const std::optional<IdxItem> runningIn = m_source != kSourceConstellation
                                               ? SectionRunningInto(loan.index, begin, request)
                                               : std::nullopt;
  const QuarterRange quarters = WidenToQuarters(request.begin, request.end);
  const auto selection = loan.index.CalcDatIdRange(quarters.begin, quarters.end);
  std::optional<DatIdRange> dats;
  if (selection) {
    dats = request.stopBeforeOpenDat ? WithoutOpenDat(selection->matching) : selection->matching;
  }
  if (!dats && !runningIn) return true;

  size_t found = 0;
  // Whether to go on.
  const auto take = [&](const IdxItem& item) {
    if (found < request.rows.size()) request.rows[found] = MakeOverviewRecord(item);
    return ++found < request.rows.size() || request.found != nullptr;
  };
  std::optional<uint64_t> firstDat;
  bool goesOn = true;
  if (runningIn) {
    firstDat = runningIn->datId;
    goesOn = take(*runningIn);
  }
  if (dats && goesOn) {
    const int64_t beginMs = ZaTimeToUNIXEpoch(begin);
    const int64_t endMs = ZaTimeToUNIXEpoch(quarters.end);
    m_middle.Reset();
    CZaQueryCursor cursor(loan.index, selection->recorded, m_middle, {dats->first, 0});
    bool started = false;
    while (const auto item = cursor.Next()) {
      // Only the last dat is cut by time: the clock may have been set back within the range.
      if (item->datId > dats->last) break;
      if (item->datId == dats->last && !StartsBefore(*item, endMs)) break;
      if (!started) {
        if (StartsBefore(*item, beginMs)) continue;
        started = true;
        if (!firstDat) firstDat = item->datId;
      }
      if (!take(*item)) break;
    }
  }
  SetIfGiven(request.firstDatId, firstDat.value_or(dats ? dats->first : 0));
  SetIfGiven(request.lastDatId, dats ? dats->last : runningIn->datId);
  SetIfGiven(request.found, found);
  SetIfGiven(request.written, std::min(found, request.rows.size()));
  return true;
}

// The last section to start before `begin`, if it ends after it and the browse may show it.
std::optional<IdxItem> CZaQueryExec::SectionRunningInto(IQueryIndex& index, const _ZATIME& begin,
                                                        const BrowseItemsRequest& request) {
  const std::optional<IdxItem> section = LastSectionBefore(index, begin);
  if (!section || SectionEndMs(static_cast<int64_t>(section->startClock), section->duration) <=
                      ZaTimeToUNIXEpoch(begin)) {
    return std::nullopt;
  }
  const _ZATIME start = ZaTimeFromUNIXEpoch(static_cast<int64_t>(section->startClock));
  const bool isOpen =
      request.stopBeforeOpenDat && !WithoutOpenDat({section->datId, section->datId});
  if (EffectiveBegin(start) != start || isOpen) return std::nullopt;
  return section;
}

std::optional<IdxItem> CZaQueryExec::LastSectionBefore(IQueryIndex& index, const _ZATIME& begin) {
  // Up to the end of the quarter hour of `begin`, since the index finds dats by quarter hours.
  const auto before = index.CalcDatIdRange(kCalendarStart, WidenToQuarters(begin, begin).end);
  if (!before) return std::nullopt;
  const int64_t beginMs = ZaTimeToUNIXEpoch(begin);
  const SectionKey from{before->matching.last, 0};
  m_middle.Reset();
  std::optional<IdxItem> latest;
  {
    CZaQueryCursor cursor(index, before->recorded, m_middle, from);
    for (auto item = cursor.Next(); item && StartsBefore(*item, beginMs); item = cursor.Next()) {
      latest = item;
    }
  }
  if (!latest) {
    // The dat's sections start later in that quarter hour: the section before them is the one.
    CZaQueryCursor cursor(index, before->recorded, m_middle, from);
    if (cursor.Step(Direction::kBackward)) latest = cursor.Step(Direction::kBackward);
    if (latest && !StartsBefore(*latest, beginMs)) return std::nullopt;
  }
  return latest;
}

bool CZaQueryExec::Run(const ListItemsRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded || !recorded->Contains(request.from.datId)) return true;
  const auto openDat = request.stopBeforeOpenDat ? OpenDatSeq() : std::nullopt;
  const auto isBeyondBound = [&](uint64_t datId) { return openDat && datId >= *openDat; };
  if (isBeyondBound(request.from.datId)) return true;

  CZaQueryCursor cursor(loan.index, *recorded, m_middle, request.from);
  if (request.exclusive && !cursor.Step(request.direction)) return true;
  size_t count = 0;
  while (count < request.rows.size()) {
    const auto item = cursor.Step(request.direction);
    if (!item || isBeyondBound(item->datId)) break;
    request.rows[count++] = MakeOverviewRecord(*item);
  }
  if (request.direction == Direction::kBackward) std::ranges::reverse(request.rows.first(count));
  SetIfGiven(request.count, count);
  return true;
}

bool CZaQueryExec::Run(const ReadItemTablesRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded || !recorded->Contains(request.from.datId)) return true;
  ResourcePools& pools = m_environment.pools;
  // The frame table is judged with the I-block table, which is read for it.
  const bool wantsFrames = !request.frames.bytes.empty();
  if (((wantsFrames || !request.iblocks.bytes.empty()) &&
       !TakeTable(m_iblockTable, *pools.smallArrayPool)) ||
      (wantsFrames && !TakeTable(m_frameTable, *pools.largeArrayPool))) {
    return false;
  }
  if (!loan.readCache.ServesQueries()) return true;

  m_loadedItem.reset();
  CZaQueryCursor cursor(loan.index, *recorded, m_middle, request.from);
  return CopySections(request, loan, cursor);
}

bool CZaQueryExec::CopySections(const ReadItemTablesRequest& request, Loan loan,
                                CZaQueryCursor& cursor) {
  TableFill iblocks(request.iblocks);
  TableFill frames(request.frames);
  const SectionTables tables{iblocks.IsWanted() ? m_iblockTable.get() : nullptr,
                             frames.IsWanted() ? m_frameTable.get() : nullptr};
  CZa4DwordArray* const iblocksRead =
      tables.frames != nullptr ? m_iblockTable.get() : tables.iblocks;
  const bool wantsTotals = request.iblocks.total != nullptr || request.frames.total != nullptr;

  size_t stored = 0;
  for (size_t visited = 0; visited < request.rows.size(); ++visited) {
    const auto item = cursor.Next();
    if (!item) break;
    if (!loan.index.ReadSectionInfo(*item, m_head, iblocksRead, tables.frames, nullptr)) {
      m_middle.Reset();
      return true;
    }
    if (!TablesKeepRules(*item, iblocksRead, tables.frames)) {
      m_middle.Reset();
      loan.index.ReportContradiction(*item);
      m_hub.Notify(Here(kQuerySectionsFileId), "%s %" PRIu64 " %d", ChannelText(), item->datSeq,
                   item->sectionIdx);
      return false;
    }
    // Rows have no holes: after one section that does not fit, the rest are only counted.
    const bool fits = stored == visited && iblocks.HasRoomFor(item->iblockCount) &&
                      frames.HasRoomFor(item->frameCount);
    if (!item->HasKnownForm() || !tables.Match(*item) ||
        (fits && !tables.CopyOut(*item, iblocks, frames))) {
      m_hub.Notify(Here(kQuerySectionsFileId), "%s %" PRIu64 " %u %d", ChannelText(),
                   m_head.section.dat_seq, item->entryMode, item->locationIdx);
      return false;
    }
    if (fits) request.rows[stored++] = MakeSectionInfoRow(*item, m_head);
    if (!fits && !wantsTotals) break;
    iblocks.Count(item->iblockCount);
    frames.Count(item->frameCount);
  }
  SetIfGiven(request.rowCount, stored);
  iblocks.Publish();
  frames.Publish();
  return true;
}

bool CZaQueryExec::Run(const SeekNewestRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded) return true;
  CZaQueryCursor cursor(loan.index, *recorded, m_middle, {recorded->last, 0});
  std::optional<IdxItem> newest;
  while (const auto item = cursor.Next()) newest = item;
  const int32_t iblockCount = newest ? static_cast<int32_t>(newest->iblockCount) : 0;
  if (iblockCount < 1) return false;

  m_position = {newest->Key(), iblockCount - 1, iblockCount};
  SetIfGiven(request.datId, newest->datId);
  SetIfGiven(request.lastSectionIndex, newest->sectionIdx);
  SetIfGiven(request.lastIBlockIndex, iblockCount - 1);
  return true;
}

// What has expired is not shown, although it may not have been recycled yet.
_ZATIME CZaQueryExec::EffectiveBegin(const _ZATIME& begin) const {
  if (m_source != kSourceMain) return begin;
  return std::max(begin, m_environment.recording.Horizon(m_channel).value_or(begin));
}

std::optional<DatIdRange> CZaQueryExec::WithoutOpenDat(DatIdRange dats) const {
  const auto openDat = OpenDatSeq();
  if (!openDat || *openDat > dats.last) return dats;
  const auto previous = m_environment.recording.PreviousDatSeq(m_channel, *openDat);
  if (!previous || *previous < dats.first) return std::nullopt;
  return DatIdRange{dats.first, *previous};
}

}  // namespace fv
