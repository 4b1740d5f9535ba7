#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/time.h"

namespace fv {

class CZaNotify;

// Turns the write path's backlog into a "PR" multiplier of 1, 2, 4, 8 or infinite, with hysteresis,
// and reports each change. The multiplier is a signal for the host; nothing in the library follows
// it. One user at a time.
class CZaPrController {
 public:
  explicit CZaPrController(CZaNotify& hub) : m_hub(hub) {}

  // Once a second, while at least one channel is open.
  void Update(size_t reminderBacklog, size_t writerBacklog, size_t openChannels);

 private:
  static constexpr size_t kWindow = 4;

  int64_t AddSample(int64_t sample);
  void UpdateLock();
  int64_t ScoreChange(int64_t average) const;
  void Increase(int64_t average);
  void Decrease(int64_t average);

  CZaNotify& m_hub;
  std::array<int64_t, kWindow> m_samples{};
  size_t m_sampleCount = 0;
  int64_t m_prevAverage = 0;
  int64_t m_score = 0;
  int64_t m_peak = 0;  // the highest average since the last decrease
  int32_t m_multiplier = 1;
  bool m_infinite = false;
  int32_t m_infiniteRounds = 0;
  std::optional<Stopwatch> m_lock;  // running while locked at infinite
};

}  // namespace fv
