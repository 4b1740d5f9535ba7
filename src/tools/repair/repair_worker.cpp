/*
 * Repairs the posted days on a thread of its own. PostMsg queues a day and adds it to the expected
 * totals, Start marks the idx files of the queued days and launches Run, and Run takes the days in
 * order with one verifier. The queue has no lock, which is why posting has to end before Start.
 */
#include "tools/repair/repair_worker.h"

#include <new>
#include <utility>

#include "foundation/check.h"
#include "foundation/notify.h"
#include "tools/repair/day_repair.h"
#include "tools/repair/repair_msg_check.h"
#include "tools/repair/source_files.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

// Leaves the disks to the recording between two days.
constexpr std::chrono::milliseconds kPause{100};

}  // namespace

CZaRepairWorker::CZaRepairWorker(const RepairServices& services, LocationView locations)
    : m_services(services) {
  // The roots are looked up by locationId, so the locations must come in the order of their ids,
  // beginning with 0.
  for (const ZaLocationInfo& location : locations) m_roots.push_back(RootPath(location));
}

bool CZaRepairWorker::PostMsg(ZaRepairMsg message) {
  try {
    m_jobs.push_back({std::move(message), {}});
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(repair_source::kWorker, NotifyKind::kWarning));
    return false;
  }
  // Counted only once the message is in the queue; otherwise the totals would include a day that
  // never gets its turn. The argument has been moved from, so the queued copy is read.
  m_progress.Expect(m_jobs.back().files);
  return true;
}

bool CZaRepairWorker::Start() {
  if (!IsStarted()) {
    // A mark that fails here is tried again, and reported, when its day's turn has come.
    for (RepairJob& job : m_jobs) {
      Guarded([&] { static_cast<void>(MarkIdxFiles(m_roots[job.files.locationId], job)); });
    }
    // Restarts the idle time, which would otherwise include the wait since construction and the
    // marking above.
    m_progress.Touch();
    if (m_thread.Start("fv-repair", [this](ThreadSignals& signals) { Run(signals); })) return true;
  }
  m_services.hub.Notify(Here(repair_source::kWorker));
  return false;
}

bool CZaRepairWorker::StopWithin(std::chrono::milliseconds limit) {
  m_progress.Cancel();
  m_thread.RequestStop();
  // On false the thread is not joined and the cancellation stands, so a repeated call just goes on
  // waiting.
  if (IsStarted() && !m_finished.WaitFor(limit)) return false;
  m_thread.Stop();
  return true;
}

void CZaRepairWorker::Run(ThreadSignals& signals) {
  CZaFileVerifier verifier;
  for (RepairJob& job : m_jobs) {
    if (m_progress.IsCancelled()) break;
    ProcessMsg(job, verifier);
    if (!signals.Wait(kPause)) break;
  }
  m_finished.Set();
}

void CZaRepairWorker::ProcessMsg(RepairJob& job, CZaFileVerifier& verifier) {
  m_progress.BeginMessage(job.files);
  try {
    if (CheckRepairMsg(m_services.hub, job.files)) {
      const RepairTools tools{m_services, verifier, m_progress, m_roots[job.files.locationId]};
      DayRepair(tools, job).RepairChannel();
    }
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(repair_source::kWorker, NotifyKind::kWarning));
  }
  // Reached after a failed check or a lack of memory too, so that the counts can still become
  // complete.
  m_progress.EndMessage();
}

}  // namespace fv
