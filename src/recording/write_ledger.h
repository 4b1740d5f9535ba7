#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace fv {

class WriteLedger;

// Stands for one section on its way to the disk. Confirm it once the section is written and
// flushed; dropped unconfirmed, as when the file writer has failed or stops before it, it counts
// the section as lost. Move-only.
class WriteTicket {
 public:
  WriteTicket() = default;
  WriteTicket(WriteTicket&& other) noexcept = default;
  WriteTicket& operator=(WriteTicket&& other) noexcept;
  ~WriteTicket() { Settle(false); }

  void Confirm() { Settle(true); }

 private:
  friend class WriteLedger;
  explicit WriteTicket(std::shared_ptr<WriteLedger> ledger) : m_ledger(std::move(ledger)) {}
  void Settle(bool written) noexcept;

  std::shared_ptr<WriteLedger> m_ledger;
};

// What became of the frames that one channel took: whether each of its sections reached the disk,
// and whether any frames were lost before they got so far. Thread-safe.
class WriteLedger : public std::enable_shared_from_this<WriteLedger> {
 public:
  enum class Outcome { kWritten, kLost, kStalled };

  // For a section that is about to be posted to the file writer.
  [[nodiscard]] WriteTicket Issue();
  // Frames that were taken will not reach the disk.
  void NoteLoss();

  // Waits until every ticket is settled, or gives up as AwaitUnlessStalled does.
  [[nodiscard]] Outcome AwaitSettled(const std::function<uint64_t()>& progress,
                                     std::chrono::milliseconds stallLimit);

 private:
  friend class WriteTicket;
  void Settle(bool written);

  std::mutex m_mutex;
  std::condition_variable m_settled;
  size_t m_outstanding = 0;
  bool m_lost = false;
};

}  // namespace fv
