#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "foundation/event.h"
#include "foundation/locations.h"
#include "foundation/thread.h"
#include "tools/repair/idx_marks.h"
#include "tools/repair/repair_progress.h"
#include "tools/repair/repair_services.h"

namespace fv {

class CZaFileVerifier;

// The thread that repairs the posted days, one after the other. Its control calls it under a lock.
class CZaRepairWorker {
 public:
  CZaRepairWorker(const RepairServices& services, LocationView locations);
  // Cancels the thread and waits for it, however long that takes.
  ~CZaRepairWorker() { m_progress.Cancel(); }

  // Only before Start, and with one of the worker's locations.
  [[nodiscard]] bool PostMsg(ZaRepairMsg message);

  [[nodiscard]] bool Start();
  bool IsStarted() const { return m_thread.IsStarted(); }

  // Cancels the repair: from now on nothing is deleted, given back or handed to the index. False
  // when the thread is still running after `limit`; the call may then be repeated.
  [[nodiscard]] bool StopWithin(std::chrono::milliseconds limit);

  const std::vector<std::string>& Roots() const { return m_roots; }
  const RepairProgress& Progress() const { return m_progress; }

 private:
  void Run(ThreadSignals& signals);
  void ProcessMsg(RepairJob& job, CZaFileVerifier& verifier);

  const RepairServices m_services;
  std::vector<std::string> m_roots;
  std::vector<RepairJob> m_jobs;  // the thread's own, once it runs
  RepairProgress m_progress;
  Event m_finished;
  CWxThread m_thread;
};

}  // namespace fv
