#include "index/main/index_upkeep.h"

#include <algorithm>

#include "host/host_callbacks.h"
#include "host/memory_meter.h"
#include "host/parameters.h"
#include "index/main/channel_index_table.h"
#include "index/main/reports.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr int64_t kCheckPeriodMs = 3 * kMsPerSecond;
constexpr int64_t kFlushPeriodMs = 20 * kMsPerSecond;
constexpr int64_t kExpiryPeriodMs = 3 * kMsPerSecond;
constexpr int64_t kIdleExpiryPeriodMs = kMsPerMinute;

// Starts the next period when this one is over.
bool IsDue(Stopwatch& since, int64_t periodMs, bool early = false) {
  if (!early && since.ElapsedMs() <= periodMs) return false;
  since = Stopwatch();
  return true;
}

}  // namespace

void IndexUpkeep::RunWhatIsDue() {
  // In Constellation mode the dats move away as they are finished, and the back end expires them.
  const bool keepsDats = !m_services.parameters.ConstellationMode();
  const bool keyListChanged = keepsDats && Guarded([&] { return CheckChannels(); });
  Guarded([&] { Flush(); });
  Guarded([&] { DumpStatistics(); });
  if (keepsDats) Guarded([&] { Expire(keyListChanged); });
}

// True when the recycle control has been given a new list.
bool IndexUpkeep::CheckChannels() {
  if (!IsDue(m_sinceCheck, kCheckPeriodMs, m_moreMayExpire)) return false;
  std::unique_lock lock(m_tableMutex);
  const std::optional<ChannelKeyList> keyList = m_table.CheckAll();
  lock.unlock();
  if (!keyList || !m_services.recycle.SetIndexedChannels(*keyList)) return false;
  lock.lock();
  m_table.OnKeyListHandedOver();
  return true;
}

void IndexUpkeep::Flush() {
  if (!IsDue(m_sinceFlush, kFlushPeriodMs)) return;
  std::lock_guard lock(m_tableMutex);
  m_table.FlushAll();
  m_table.ReleaseIdle(platform::TickMs());
}

void IndexUpkeep::DumpStatistics() {
  const int64_t periodMs = m_services.parameters.CacheHostelDumpPeriod * kMsPerMinute;
  if (periodMs <= 0 || !IsDue(m_sinceDump, periodMs)) return;
  const MemoryMeter::Texts memory = m_services.memory.Describe();
  m_services.hub.Notify(Here(kIdxCtrlFileId, NotifyKind::kLogOnly), "%s", memory.allocated.c_str());
  m_services.hub.Notify(Here(kIdxCtrlFileId, NotifyKind::kLogOnly), "%s", memory.used.c_str());
  std::lock_guard lock(m_tableMutex);
  m_table.DumpHostel();
}

// A backlog is worked off pass by pass: each batch changes the key list, which calls for the next.
void IndexUpkeep::Expire(bool keyListChanged) {
  const int64_t periodMs = m_nothingExpired ? kIdleExpiryPeriodMs : kExpiryPeriodMs;
  if (!IsDue(m_sinceExpiry, periodMs, m_moreMayExpire && keyListChanged)) return;
  m_moreMayExpire = false;
  const std::optional<_ZATIME> now = m_services.host.Now();
  if (!now) return;

  const int batch = std::max(m_services.parameters.IdxCtrlModifyMsgSize / 2, 1);
  const std::optional<int> recycled = m_services.recycle.RecycleExpired(*now, batch);
  if (!recycled) return;
  m_moreMayExpire = *recycled > 0;
  m_nothingExpired = *recycled == 0;
}

}  // namespace fv
