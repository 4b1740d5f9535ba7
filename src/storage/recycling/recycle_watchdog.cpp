/*
 * Polls the hub's busy markers and the repair monitor about once a second on its own thread, and
 * notifies the host of the first disk operation or repair found blocked. That report ends the
 * loop. The root paths named in it come from SetLocations, which may run on another thread
 * meanwhile, so m_mutex guards them.
 */
#include "storage/recycling/recycle_watchdog.h"

#include <chrono>
#include <iterator>
#include <utility>

#include "platform/clock.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

constexpr std::chrono::milliseconds kPeriod{1000};
constexpr uint32_t kLateRoundMs = 2000;
constexpr uint32_t kBlockedAfterMs = 120'000;

}  // namespace

bool RecycleWatchdog::Start(RepairMonitor* repair) {
  return m_thread.IsStarted() ||
         m_thread.Start("fv-watchdog",
                        [this, repair](ThreadSignals& signals) { ThreadProc(signals, repair); });
}

void RecycleWatchdog::SetLocations(LocationView locations) {
  // The paths are built before the lock is taken, so Describe has to wait only for the move.
  std::vector<std::string> roots = RootPaths(locations);
  const std::lock_guard lock(m_mutex);
  m_roots = std::move(roots);
}

void RecycleWatchdog::ThreadProc(ThreadSignals& signals, RepairMonitor* repair) const {
  uint32_t previous = platform::TickMs();
  do {
    const uint32_t now = platform::TickMs();
    // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 704 it gives
    // 710. A late round is only logged, and the checks below still run.
    if (now - previous > kLateRoundMs) {
      m_hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly), "monotonic tick error(%u-%u=%u)",
                   now, previous, now - previous);
    }
    previous = now;
    if (ReportBlockedDisk() || (repair != nullptr && ReportBlockedRepair(*repair))) return;
  } while (signals.Wait(kPeriod));
}

bool RecycleWatchdog::ReportBlockedDisk() const {
  const std::optional<BusyMarkers::Blocked> blocked = m_hub.Busy().FindBlocked(kBlockedAfterMs);
  if (!blocked) return false;
  m_hub.Notify(Here(kRecycleSource, NotifyKind::kError).At(blocked->location),
               "recording blocked(%d): %s", static_cast<int>(blocked->slot),
               Describe(blocked->location).c_str());
  return true;
}

bool RecycleWatchdog::ReportBlockedRepair(RepairMonitor& repair) const {
  const std::optional<int> location = repair.CheckProgress();
  if (!location) return false;
  m_hub.Notify(Here(kRecycleSource, NotifyKind::kError).At(*location), "repair blocked: %s",
               Describe(*location).c_str());
  return true;
}

// A marker may be the autarky service's, whose index means nothing among our locations.
std::string RecycleWatchdog::Describe(int location) const {
  // A location that the hub does not know gets a default record, and an index outside m_roots an
  // empty path, so the report goes out in either case.
  const ZaLocationRecord record = m_hub.FindLocation(location).value_or(LabelledLocation()).record;
  const std::string uuid = ToUtf8(BoundedView(record.text, std::size(record.text)));
  const std::lock_guard lock(m_mutex);
  const bool known = location >= 0 && std::cmp_less(location, m_roots.size());
  return Format("%d<%s> uuid=%s", location,
                known ? m_roots[static_cast<size_t>(location)].c_str() : "", uuid.c_str());
}

}  // namespace fv
