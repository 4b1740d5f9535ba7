// CChannelIndex: how far its sections reach, each from its start to its end. The quarter arrays
// tell where sections start; the ends come from the heads of a few records, read once per file.

#include <algorithm>

#include "index/main/channel_index.h"
#include "index/main/index_environment.h"
#include "index/main/reports.h"

namespace fv {
namespace {

int64_t DayStartMs(const ZaIdxFile& file) { return ZaTimeToUNIXEpoch(file.m_info.clock); }

// Start of the last section in the slot. With slotIndex 5 and lastOffsetMs 30000 it is five
// quarters and 30 seconds after the day's start.
int64_t LastStartMs(const ZaIdxFile& file, int slotIndex) {
  return DayStartMs(file) + slotIndex * kMsPerQuarter +
         file.m_quarter_array->slots[slotIndex].lastOffsetMs;
}

int64_t StartMsOf(const IdxItemHead& head) { return ZaTimeToUNIXEpoch(head.section.start_clock); }

int64_t EndMsOf(const IdxItemHead& head) {
  return SectionEndMs(StartMsOf(head), head.section.duration);
}

// Both bounds are inclusive.
bool AnyIn(const FileReach::Quarters& quarters, int first, int last) {
  for (int slot = first; slot <= last; ++slot) {
    if (quarters.test(static_cast<size_t>(slot))) return true;
  }
  return false;
}

}  // namespace

// Takes the span as half-open, without untilMs itself. The cheap test on section starts comes
// first; record heads are read only if no section starts in the wanted quarters. Within the day
// the answer is precise to a quarter.
bool CChannelIndex::Covers(ZaIdxFile& file, int64_t fromMs, int64_t untilMs) {
  const int64_t dayMs = DayStartMs(file);
  const int64_t nextDayMs = dayMs + kMsPerDay;
  if (!file.HasItems() || untilMs <= dayMs || untilMs <= fromMs) return false;
  if (fromMs < nextDayMs) {
    // A span from before the day is cut to slot 0.
    const int first = static_cast<int>(std::max<int64_t>(fromMs - dayMs, 0) / kMsPerQuarter);
    // The 1 ms keeps a quarter out that the span only touches: an untilMs exactly two quarters
    // into the day gives slot 1, not 2.
    const int last = static_cast<int>((std::min(untilMs, nextDayMs) - 1 - dayMs) / kMsPerQuarter);
    if (!file.m_quarter_array->IsRangeEmpty(first, last - first + 1)) return true;
    const FileReach::Quarters* reached = ReachedQuarters(file);
    if (reached != nullptr && AnyIn(*reached, first, last)) return true;
  }
  // Past midnight the file has no slots, so only the end of its last section can answer.
  if (untilMs <= nextDayMs) return false;
  const std::optional<int64_t> endMs = SectionsEndMs(file);
  // A section that ends exactly where the span begins does not count, hence the strict comparison.
  return endMs && *endMs > std::max(fromMs, nextDayMs);
}

// Empty for a file without items or when the read fails. A failure is not kept, so the next call
// reads again.
std::optional<int64_t> CChannelIndex::SectionsEndMs(ZaIdxFile& file) {
  if (!file.m_reach.endMs && file.HasItems()) {
    // The newest record ends at the write position: 5000 less a latest size of 600 gives its
    // start, 4400.
    if (const auto head = ReadHeadAt(file, file.m_space_pos - file.m_latest_item_size)) {
      file.m_reach.endMs = EndMsOf(*head);
    }
  }
  return file.m_reach.endMs;
}

// A channel's sections follow each other, so in each quarter the last to start reaches furthest.
const FileReach::Quarters* CChannelIndex::ReachedQuarters(ZaIdxFile& file) {
  // The pointer leads into file.m_reach and is void once that is reset, as ApplyCut does.
  if (file.m_reach.quarters) return &*file.m_reach.quarters;
  const std::optional<int64_t> fileEndMs = SectionsEndMs(file);
  if (!fileEndMs) return nullptr;

  const auto& slots = file.m_quarter_array->slots;
  const int64_t dayMs = DayStartMs(file);
  FileReach::Quarters quarters;
  std::optional<int> previous;
  for (int slotIndex = 0; slotIndex < kQuarterSlotCount; ++slotIndex) {
    if (slots[slotIndex].count == 0) continue;
    if (previous) {
      const std::optional<int64_t> endMs = SlotEndMs(file, *previous, slots[slotIndex].position);
      if (!endMs) return nullptr;
      MarkQuarters(quarters, dayMs, LastStartMs(file, *previous), *endMs);
    }
    previous = slotIndex;
  }
  // The last used slot has no successor to step back from, so the file's end serves.
  if (previous) MarkQuarters(quarters, dayMs, LastStartMs(file, *previous), *fileEndMs);
  file.m_reach.quarters = quarters;
  return &*file.m_reach.quarters;
}

// The last record of a quarter is the one before the first record of the next quarter in use.
std::optional<int64_t> CChannelIndex::SlotEndMs(ZaIdxFile& file, int slotIndex,
                                                uint32_t nextPosition) {
  const uint32_t slotPosition = file.m_quarter_array->slots[slotIndex].position;
  const std::optional<IdxItemHead> next = ReadHeadAt(file, nextPosition);
  if (!next) return std::nullopt;
  // The step back must stay within the slot. With the slot at 1000 and next at 1600, a psize of
  // 200 leads to 1400; 700 would lead to 900 and is refused.
  if (next->psize > 0 && next->psize <= nextPosition - slotPosition) {
    const std::optional<IdxItemHead> last = ReadHeadAt(file, nextPosition - next->psize);
    if (!last) return std::nullopt;
    // The slot's own last start confirms that the right record was found.
    if (StartMsOf(*last) == LastStartMs(file, slotIndex)) return EndMsOf(*last);
  }
  FailFile(m_env.hub, Here(kChannelIndexFileId), file.m_info);
  m_files.ReportBrokenFile(file.m_info);
  return std::nullopt;
}

std::optional<IdxItemHead> CChannelIndex::ReadHeadAt(ZaIdxFile& file, uint32_t position) {
  if (!m_files.Open(file)) {
    m_env.hub.Notify(Here(kChannelIndexFileId));
    return std::nullopt;
  }
  const auto busy = m_files.MarkBusy(file.m_info);
  IdxItemHead head;
  if (!ReadCheckedHead(file, position, head, nullptr)) return std::nullopt;
  m_env.ioCounter.AddRead(sizeof(head));
  return head;
}

// Keeps the reach current without a read. The head must be that of the file's newest record, as
// its end replaces endMs.
void CChannelIndex::NoteAppended(ZaIdxFile& file, const IdxItemHead& head) {
  FileReach& reach = file.m_reach;
  reach.endMs = EndMsOf(head);
  // Quarters not worked out yet stay unset; ReachedQuarters builds them from the slots when asked.
  if (reach.quarters)
    MarkQuarters(*reach.quarters, DayStartMs(file), StartMsOf(head), *reach.endMs);
}

}  // namespace fv
