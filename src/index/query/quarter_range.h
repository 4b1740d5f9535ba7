#pragma once

#include "framevault/time.h"

namespace fv {

struct QuarterRange {
  _ZATIME begin;
  _ZATIME end;
};

// Widens a range to whole quarter hours: from the start of the one that holds `begin` to the first
// boundary strictly after `end`.
inline QuarterRange WidenToQuarters(const _ZATIME& begin, const _ZATIME& end) {
  return {ZaTimeAlignOnQuarter(begin, /*floor=*/1), ZaTimeAlignOnQuarter(end, /*floor=*/0)};
}

}  // namespace fv
