// Days of a calendar that is `biasMinutes` ahead of the recorder's clock.
#pragma once

#include <cstdint>
#include <set>

#include "foundation/time.h"

namespace fv {

// The start of the day that holds the time, both in milliseconds since 1970.
constexpr int64_t ShiftedDayMs(int64_t msSince1970, int biasMinutes) {
  const int64_t shifted = msSince1970 + biasMinutes * kMsPerMinute;
  return shifted - (shifted % kMsPerDay + kMsPerDay) % kMsPerDay;
}

inline _ZATIME ShiftedDay(int64_t msSince1970, int biasMinutes) {
  return ZaTimeFromUNIXEpoch(ShiftedDayMs(msSince1970, biasMinutes));
}

// Adds the days after the one that holds `startMs` into which [startMs, endMs) reaches, as far as
// the calendar goes.
inline void AddDaysReached(int64_t startMs, int64_t endMs, int biasMinutes,
                           std::set<_ZATIME>& days) {
  const int64_t lastDayMs = ShiftedDayMs(endMs - 1, biasMinutes);
  for (int64_t dayMs = ShiftedDayMs(startMs, biasMinutes) + kMsPerDay; dayMs <= lastDayMs;
       dayMs += kMsPerDay) {
    const _ZATIME day = ZaTimeFromUNIXEpoch(dayMs);
    if (day == _ZATIME()) return;
    days.insert(day);
  }
}

}  // namespace fv
