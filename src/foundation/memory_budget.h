#pragma once

#include <cstdint>
#include <mutex>

#include "platform/pages.h"

namespace fv {

class CZaNotify;

// The limit against which every large piece of memory is charged before it is taken from the
// system. It is 0 until set. Thread-safe.
class CZaMemBudget {
 public:
  CZaMemBudget() = default;
  // Reports to `hub` a release of more than is charged.
  explicit CZaMemBudget(CZaNotify& hub) : m_hub(&hub) {}

  // False, with nothing changed, when more than `bytes` is charged already.
  [[nodiscard]] bool SetLimit(uint64_t bytes);
  // False when the charge would pass the limit.
  [[nodiscard]] bool TryCharge(uint64_t bytes);
  // Releasing more than is charged leaves nothing charged and is reported, so that a miscount
  // does not stop the process.
  void Release(uint64_t bytes);

  // Charged memory; null when the budget or the system refuses.
  [[nodiscard]] platform::Pages TakePages(size_t bytes);
  void GiveBack(platform::Pages pages);

  uint64_t Used() const;
  uint64_t Left() const;

 private:
  CZaNotify* const m_hub = nullptr;  // null: reports nothing
  mutable std::mutex m_mutex;
  uint64_t m_limit = 0;
  uint64_t m_used = 0;
};

// What an allocator or a buffer pool holds, and how much of that is handed out.
struct MemoryUsage {
  uint64_t allocatedBytes = 0;
  uint64_t usedBytes = 0;
};

// The condition of every trim: idle pieces are at least `percent` of those in use.
constexpr bool IsWorthTrimming(uint64_t allocated, uint64_t used, uint32_t percent) {
  return (allocated - used) * 100 / (used + 1) >= percent;
}

}  // namespace fv
