#pragma once

#include "foundation/time.h"

namespace fv {

struct QuarterRange {
  _ZATIME begin;
  _ZATIME end;
};

// Widens a range to whole quarter hours: from the start of the one that holds `begin` to the first
// boundary strictly after `end`. In the calendar's last quarter hour, which has no such boundary,
// the range ends with the calendar's last millisecond; only a section that starts in that very
// millisecond is then left out.
inline QuarterRange WidenToQuarters(const _ZATIME& begin, const _ZATIME& end) {
  const _ZATIME after = ZaTimeAlignOnQuarter(end, /*floor=*/0);
  const bool beyondCalendar = after == _ZATIME() && ZaTimeIsValidTime(end) != 0;
  return {ZaTimeAlignOnQuarter(begin, /*floor=*/1), beyondCalendar ? kLastCalendarTime : after};
}

}  // namespace fv
