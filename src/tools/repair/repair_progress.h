#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "foundation/time.h"

namespace fv {

struct ZaRepairMsg;

struct RepairCounts {
  uint32_t datsDone = 0;
  uint32_t datsTotal = 0;
  uint32_t idxDone = 0;
  uint32_t idxTotal = 0;

  // Every file that was handed over has had its turn.
  bool AllDone() const { return datsDone == datsTotal && idxDone == idxTotal; }

  bool operator==(const RepairCounts&) const = default;
};

// All that the repair thread and its control know of each other. Thread-safe; its lock is a leaf.
class RepairProgress {
 public:
  struct Verdict {
    bool finished = false;  // all is done, and the host has had a minute to see that
    std::optional<int> blockedLocation;
  };

  // ---- For the control

  void Expect(const ZaRepairMsg& message);
  void Cancel() { m_cancelled = true; }
  RepairCounts Counts() const;
  Verdict Judge() const;

  // ---- For the thread

  // A sign of life.
  void Touch();
  bool IsCancelled() const { return m_cancelled; }
  // Comes before each dat and each idx item: gives a sign of life, and is false after Cancel.
  [[nodiscard]] bool Proceed();

  void BeginMessage(const ZaRepairMsg& message);
  void CountDat();
  void CountRemainingDats();
  // Counts all files of the message as done, whatever has become of them.
  void EndMessage();

 private:
  std::atomic<bool> m_cancelled = false;

  mutable std::mutex m_mutex;
  Stopwatch m_sinceProgress;
  std::optional<int> m_currentLocation;
  RepairCounts m_counts;
  uint32_t m_datsBegun = 0;  // in the messages so far, the current one included
  uint32_t m_idxBegun = 0;
};

}  // namespace fv
