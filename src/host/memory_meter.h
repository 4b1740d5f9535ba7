#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/bytes.h"
#include "framevault/statistics.h"

namespace fv {

struct ResourcePools;

template <class Count>
constexpr double InMiB(Count bytes) {
  return static_cast<double>(bytes) / kMiB;
}

// Measures and trims the memory of the resource pools. A pool that does not exist counts as empty.
// Thread-safe.
class MemoryMeter {
 public:
  struct Texts {
    std::string allocated;
    std::string used;
  };

  explicit MemoryMeter(ResourcePools& pools) : m_pools(pools) {}

  // Both raise the peaks. The texts name each pool's share and the sum.
  FvMemoryFigures Measure();
  Texts Describe();

  void ResetPeaks();

  // Gives idle memory back to the system where it amounts to `percent` of the memory in use.
  // A negative value does nothing.
  void Compact(int32_t percent);

  // Keeps the meter away from the pools while some of them are replaced.
  [[nodiscard]] std::unique_lock<std::mutex> Suspend() { return std::unique_lock(m_mutex); }

 private:
  FvMemoryFigures RaisePeaksLocked(int64_t allocated, int64_t used);

  ResourcePools& m_pools;
  std::mutex m_mutex;
  int64_t m_peakAllocated = 0;
  int64_t m_peakUsed = 0;
};

}  // namespace fv
