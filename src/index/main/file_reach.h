#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>

#include "format/idx_quarter_array.h"
#include "foundation/time.h"

namespace fv {

// How far the sections of one idx file reach, each from its start to its end. Both parts are read
// from the file when first asked for, and kept while the file's items stay as they are.
struct FileReach {
  using Quarters = std::bitset<kQuarterSlotCount>;

  std::optional<int64_t> endMs;      // of the file's last section, in milliseconds since 1970
  std::optional<Quarters> quarters;  // of the file's day, that a section reaches into
};

// Marks the quarter hours of the day that begins at `dayMs` into which [startMs, endMs) reaches.
inline void MarkQuarters(FileReach::Quarters& quarters, int64_t dayMs, int64_t startMs,
                         int64_t endMs) {
  if (endMs <= dayMs || startMs >= dayMs + kMsPerDay) return;
  const int64_t from = std::max<int64_t>(startMs - dayMs, 0) / kMsPerQuarter;
  const int64_t upTo = (std::min(endMs, dayMs + kMsPerDay) - 1 - dayMs) / kMsPerQuarter;
  for (int64_t slot = from; slot <= upTo; ++slot) quarters.set(static_cast<size_t>(slot));
}

}  // namespace fv
