#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/locations.h"
#include "foundation/thread.h"
#include "storage/recycling/recycle_peers.h"

namespace fv {

class CZaNotify;

// Tells the host when a disk hangs, since the thread that hangs in it cannot. It never takes the
// recycle lock, which that thread may hold. After one report it watches no more until it is stopped
// and started again.
class RecycleWatchdog {
 public:
  explicit RecycleWatchdog(CZaNotify& hub) : m_hub(hub) {}

  // Succeeds when it is started already. `repair` may be null.
  [[nodiscard]] bool Start(RepairMonitor* repair);
  void Stop() { m_thread.Stop(); }

  // The locations that its reports name. Thread-safe.
  void SetLocations(LocationView locations);

 private:
  void ThreadProc(ThreadSignals& signals, RepairMonitor* repair) const;
  bool ReportBlockedDisk() const;
  bool ReportBlockedRepair(RepairMonitor& repair) const;
  std::string Describe(int location) const;

  CZaNotify& m_hub;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_roots;
  CWxThread m_thread;
};

}  // namespace fv
