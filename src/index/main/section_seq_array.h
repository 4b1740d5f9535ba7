#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "recording/sinks.h"

namespace fv {

// Puts one channel's sections back into the order of their numbers, which start at 0 and wrap. A
// section that comes early is parked until those before it have come or been given up.
class CChannelIndexSeqArray {
 public:
  // Section numbers that never came.
  struct Gap {
    uint32_t first = 0;
    uint32_t count = 0;
  };

  // False, dropping the section, when its number has had its turn or is parked already.
  [[nodiscard]] bool Park(WrittenSection section);

  // The section whose turn it is, if it has come. Taking it uses up its number.
  std::optional<WrittenSection> PopReady();

  // Makes every parked section one tick older.
  void Tick() { ++m_ticks; }

  // Skips to the first parked section, if any of them has waited for at least `ticks`.
  std::optional<Gap> GiveUpGap(uint64_t ticks);

 private:
  struct Parked {
    WrittenSection section;
    uint64_t sinceTick = 0;
  };

  uint64_t m_next = 0;  // like the keys, a section number that does not wrap
  uint64_t m_ticks = 0;
  std::map<uint64_t, Parked> m_parked;
};

}  // namespace fv
