// CChannelIndex: the days that its sections reach into, in a calendar ahead of the recorder's.

#include "index/main/channel_index.h"
#include "index/main/quarter_offset.h"
#include "index/query/shifted_days.h"

namespace fv {
namespace {

// How a day of the recorder lies across two days of the shifted calendar.
struct DaySplit {
  _ZATIME first;
  _ZATIME second;
  int quartersInFirst;  // 1..96
};

DaySplit SplitDayByBias(const _ZATIME& day, int biasMinutes) {
  const _ZATIME start = ZaTimeApplySpan64(day, biasMinutes * kMsPerMinute);
  const _ZATIME first = ZaTimeGetPureDate(start);
  return {first, ZaTimeAddSpan64(first, kMsPerDay), kQuarterSlotCount - QuarterOf(start).slot};
}

}  // namespace

void CChannelIndex::AddStartDays(int biasMinutes, std::set<_ZATIME>& days) const {
  for (const ZaIdxFile* file : FileSet().Primary()) {
    const IdxQuarterArray& quarters = *file->m_quarter_array;
    const DaySplit split = SplitDayByBias(file->m_info.clock, biasMinutes);
    const int quartersInSecond = kQuarterSlotCount - split.quartersInFirst;
    if (!quarters.IsRangeEmpty(0, split.quartersInFirst)) days.insert(split.first);
    if (quartersInSecond > 0 && !quarters.IsRangeEmpty(split.quartersInFirst, quartersInSecond)) {
      days.insert(split.second);
    }
  }
}

// Of a file's sections only the last can run past the days on which sections start, since a
// channel's sections follow each other. Its end is read only when the next day is not yet known.
void CChannelIndex::AddDaysRunInto(int biasMinutes, std::set<_ZATIME>& days) {
  for (ZaIdxFile* file : FileSet().Primary()) {
    const std::optional<_ZATIME> lastStart = file->m_quarter_array->LatestTime(file->m_info.clock);
    if (!lastStart) continue;
    const int64_t startMs = ZaTimeToUNIXEpoch(*lastStart);
    if (days.contains(ShiftedDay(startMs, biasMinutes) + kMsPerDay)) continue;
    if (const std::optional<int64_t> endMs = SectionsEndMs(*file)) {
      AddDaysReached(startMs, *endMs, biasMinutes, days);
    }
  }
}

}  // namespace fv
