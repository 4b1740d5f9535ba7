/*
 * Counts the sections of a channel that are still on their way to the disk and remembers any loss.
 * Issue raises the count; the ticket lowers it once, when confirmed, destroyed or overwritten.
 * AwaitSettled waits for zero and then reads the loss flag, which is never cleared.
 */
#include "recording/write_ledger.h"

#include <utility>

#include "foundation/stall_wait.h"

namespace fv {

WriteTicket& WriteTicket::operator=(WriteTicket&& other) noexcept {
  if (this != &other) {
    Settle(false);
    m_ledger = std::move(other.m_ledger);
  }
  return *this;
}

void WriteTicket::Settle(bool written) noexcept {
  // Emptying the ticket first turns the destructor's call after Confirm into a no-op, so one
  // section is not counted down twice.
  if (const std::shared_ptr<WriteLedger> ledger = std::exchange(m_ledger, nullptr)) {
    ledger->Settle(written);
  }
}

WriteTicket WriteLedger::Issue() {
  std::lock_guard lock(m_mutex);
  ++m_outstanding;
  return WriteTicket(shared_from_this());
}

void WriteLedger::NoteLoss() {
  std::lock_guard lock(m_mutex);
  m_lost = true;
}

void WriteLedger::Settle(bool written) {
  // Notified under the lock: the waiter may drop the ledger as soon as it has the lock.
  std::lock_guard lock(m_mutex);
  m_lost = m_lost || !written;
  if (--m_outstanding == 0) m_settled.notify_all();
}

WriteLedger::Outcome WriteLedger::AwaitSettled(const std::function<uint64_t()>& progress,
                                               std::chrono::milliseconds stallLimit) {
  std::unique_lock lock(m_mutex);
  if (!AwaitUnlessStalled(
          m_settled, lock, [this] { return m_outstanding == 0; }, progress, stallLimit)) {
    return Outcome::kStalled;
  }
  return m_lost ? Outcome::kLost : Outcome::kWritten;
}

}  // namespace fv
