#pragma once

#include <list>
#include <mutex>
#include <optional>

#include "foundation/locations.h"
#include "storage/listing/repair_request.h"
#include "storage/recycling/recycle_peers.h"
#include "tools/repair/repair_worker.h"

namespace fv {

// Start-up repair. While the recording service is set up, storage posts the days that a crash may
// have damaged; once it has started, a worker repairs them alongside the recording.
//
// Call Init, PostRepairMsg for each day, Start, and Destroy. Thread-safe; failures are reported.
class CZaRepairCtrl final : public RepairRequestSink, public RepairMonitor {
 public:
  explicit CZaRepairCtrl(const RepairServices& services) : m_services(services) {}

  // Replaces the worker by a new one without work.
  [[nodiscard]] bool Init(LocationView locations);

  [[nodiscard]] bool PostRepairMsg(ZaRepairMsg request) override;

  // Must come before anything is recorded: see idx_marks.h.
  [[nodiscard]] bool Start();

  // Ends a worker that has finished or is blocked.
  std::optional<int> CheckProgress() override;

  // Empty unless a worker runs.
  std::optional<RepairCounts> GetProgress() const;

  // What is not repaired yet is left for the next set-up. Waits at most a second.
  void Destroy();

 private:
  bool IsRunningLocked() const { return !m_worker.empty() && m_worker.front().IsStarted(); }
  void DestroyWorkerLocked();

  const RepairServices m_services;

  mutable std::mutex m_mutex;
  std::list<CZaRepairWorker> m_worker;  // at most one; a list, so that moving it cannot fail
  // Cancelled, but still inside a call to the disk. Only the control's destruction waits for them.
  std::list<CZaRepairWorker> m_stuckWorkers;
};

}  // namespace fv
