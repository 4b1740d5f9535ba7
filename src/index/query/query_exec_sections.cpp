// The operations that list sections. They read the index only.

#include <algorithm>
#include <limits>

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

bool StartsBefore(const IdxItem& item, int64_t timeMs) {
  return static_cast<int64_t>(item.startClock) < timeMs;
}

// The rows of a browse, in the order of their sections. Past the host's buffer they are only
// counted, if the host asks for the count.
class BrowseRows {
 public:
  explicit BrowseRows(const BrowseItemsRequest& request) : m_request(request) {}

  // Whether to go on.
  bool Take(const IdxItem& item) {
    if (m_found < m_request.rows.size()) m_request.rows[m_found] = MakeOverviewRecord(item);
    return ++m_found < m_request.rows.size() || m_request.found != nullptr;
  }

  size_t Found() const { return m_found; }

 private:
  const BrowseItemsRequest& m_request;
  size_t m_found = 0;
};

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

// The rows begin with the first section that starts at or after the begin, as hosts seek by them;
// a section that began earlier and runs into the window is found by listing back from there.
bool CZaQueryExec::Run(const BrowseItemsRequest& request, Loan loan) {
  const _ZATIME begin = EffectiveBegin(request.begin);
  if (begin >= request.end) return true;
  const QuarterRange quarters = WidenToQuarters(request.begin, request.end);
  const auto selection = loan.index.CalcDatIdRange(quarters.begin, quarters.end);
  if (!selection) return true;
  auto dats = request.stopBeforeOpenDat ? WithoutOpenDat(selection->matching) : selection->matching;
  if (!dats) return true;

  const int64_t beginMs = ZaTimeToUNIXEpoch(begin);
  const int64_t endMs = ZaTimeToUNIXEpoch(quarters.end);
  m_middle.Reset();
  CZaQueryCursor cursor(loan.index, selection->recorded, m_middle, {dats->first, 0});
  BrowseRows rows(request);
  bool started = false;
  while (const auto item = cursor.Next()) {
    // Only the last dat is cut by time: the clock may have been set back within the range.
    if (item->datId > dats->last) break;
    if (item->datId == dats->last && !StartsBefore(*item, endMs)) break;
    if (!started) {
      if (StartsBefore(*item, beginMs)) continue;
      started = true;
      dats->first = item->datId;
    }
    if (!rows.Take(*item)) break;
  }
  SetIfGiven(request.firstDatId, dats->first);
  SetIfGiven(request.lastDatId, dats->last);
  SetIfGiven(request.found, rows.Found());
  SetIfGiven(request.written, std::min(rows.Found(), request.rows.size()));
  return true;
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
