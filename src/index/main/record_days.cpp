#include "index/main/record_days.h"

#include <set>

#include "index/main/quarter_offset.h"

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

std::vector<_ZATIME> ListRecordDays(IdxFileGroup files, const std::optional<_ZATIME>& firstDay,
                                    int biasMinutes) {
  // Files are in the order of their making, which after a clock step is not that of their days.
  std::set<_ZATIME> days;
  for (const ZaIdxFile* file : files) {
    const IdxQuarterArray& quarters = *file->m_quarter_array;
    const DaySplit split = SplitDayByBias(file->m_info.clock, biasMinutes);
    const int quartersInSecond = kQuarterSlotCount - split.quartersInFirst;
    if (!quarters.IsRangeEmpty(0, split.quartersInFirst)) days.insert(split.first);
    if (quartersInSecond > 0 && !quarters.IsRangeEmpty(split.quartersInFirst, quartersInSecond)) {
      days.insert(split.second);
    }
  }
  return {firstDay ? days.lower_bound(*firstDay) : days.begin(), days.end()};
}

}  // namespace fv
