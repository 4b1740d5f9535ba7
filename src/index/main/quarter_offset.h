#pragma once

#include <cstdint>

#include "foundation/time.h"

namespace fv {

// Where a time falls in an idx file's quarter array.
struct QuarterOffset {
  int slot = 0;
  uint32_t offsetMs = 0;
};

constexpr QuarterOffset QuarterOf(int64_t msSince1970) {
  const int64_t msOfDay = (msSince1970 % kMsPerDay + kMsPerDay) % kMsPerDay;
  return {static_cast<int>(msOfDay / kMsPerQuarter),
          static_cast<uint32_t>(msOfDay % kMsPerQuarter)};
}

inline QuarterOffset QuarterOf(const _ZATIME& time) { return QuarterOf(ZaTimeToUNIXEpoch(time)); }

}  // namespace fv
