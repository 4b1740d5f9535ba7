/*
 * Controls the life of a single repair worker, with each public method holding the mutex
 * throughout. Init creates the worker, PostRepairMsg hands it days until Start sets it going, and
 * CheckProgress removes it once it has finished or is blocked. A worker that does not stop in time
 * is set aside, so that a new one can take its place.
 */
#include "tools/repair/repair_ctrl.h"

#include <chrono>
#include <utility>

#include "foundation/check.h"
#include "foundation/notify.h"
#include "tools/repair/source_files.h"

namespace fv {
namespace {

constexpr std::chrono::milliseconds kStopLimit{1000};

}  // namespace

bool CZaRepairCtrl::Init(LocationView locations) {
  std::lock_guard lock(m_mutex);
  DestroyWorkerLocked();
  Guarded([&] { m_worker.emplace_back(m_services, locations); });
  if (m_worker.empty()) m_services.hub.Notify(Here(repair_source::kControl, NotifyKind::kWarning));
  return !m_worker.empty();
}

bool CZaRepairCtrl::PostRepairMsg(ZaRepairMsg request) {
  std::lock_guard lock(m_mutex);
  // Without a worker the count is 0 and every location is refused, so front() below is reached
  // only when there is a worker.
  const auto locationCount = m_worker.empty() ? 0 : std::ssize(m_worker.front().Roots());
  if (request.locationId < 0 || request.locationId >= locationCount) {
    m_services.hub.Notify(Here(repair_source::kControl), "%d/%td", request.locationId,
                          locationCount);
    return false;
  }
  if (!IsRunningLocked() && m_worker.front().PostMsg(std::move(request))) return true;
  m_services.hub.Notify(Here(repair_source::kControl));
  return false;
}

bool CZaRepairCtrl::Start() {
  std::lock_guard lock(m_mutex);
  if (!m_worker.empty() && m_worker.front().Start()) return true;
  m_services.hub.Notify(Here(repair_source::kControl));
  return false;
}

std::optional<int> CZaRepairCtrl::CheckProgress() {
  std::lock_guard lock(m_mutex);
  if (!IsRunningLocked()) return std::nullopt;
  const RepairProgress::Verdict verdict = m_worker.front().Progress().Judge();
  // The report reads the worker's roots, so it must come before the worker is destroyed.
  if (const std::optional<int> location = verdict.blockedLocation) {
    m_services.hub.Notify(Here(repair_source::kControl), "repair blocked: %d<%s>", *location,
                          m_worker.front().Roots()[*location].c_str());
  }
  if (verdict.finished || verdict.blockedLocation) DestroyWorkerLocked();
  return verdict.blockedLocation;
}

std::optional<RepairCounts> CZaRepairCtrl::GetProgress() const {
  std::lock_guard lock(m_mutex);
  if (!IsRunningLocked()) return std::nullopt;
  return m_worker.front().Progress().Counts();
}

void CZaRepairCtrl::Destroy() {
  std::lock_guard lock(m_mutex);
  DestroyWorkerLocked();
}

void CZaRepairCtrl::DestroyWorkerLocked() {
  // With no time to wait, this drops just those set-aside workers that have ended by now.
  m_stuckWorkers.remove_if([](CZaRepairWorker& worker) { return worker.StopWithin({}); });
  if (m_worker.empty() || m_worker.front().StopWithin(kStopLimit)) {
    m_worker.clear();
  } else {
    // Splicing relinks the list node, so the worker keeps its address while its thread may still
    // use it. m_worker is empty afterwards, as in the other branch.
    m_stuckWorkers.splice(m_stuckWorkers.end(), m_worker);
  }
}

}  // namespace fv
