/*
 * Grades the number of waiting dats into levels 0 to 2 and reports through the hub when the level
 * changes or congestion persists.
 */
#include "constellation/congestion_monitor.h"

#include "constellation/source_files.h"
#include "foundation/notify.h"

namespace fv {
namespace {

constexpr size_t kCongestedAbove = 16;
constexpr size_t kBadlyCongestedAbove = 32;
constexpr int64_t kRepeatMs = kMsPerQuarter;

}  // namespace

void CongestionMonitor::SetPending(size_t dats) {
  // Both limits are exclusive: 16 dats give level 0, 17 give 1, 33 give 2.
  const int level = (dats > kCongestedAbove) + (dats > kBadlyCongestedAbove);
  // Level 0 is not repeated; the repeat period restarts with each report, including one for a
  // changed level.
  if (level == m_level && (level == 0 || m_sinceReport.ElapsedMs() < kRepeatMs)) return;
  m_level = level;
  m_sinceReport = Stopwatch();
  if (level == 0) {
    m_hub.Notify(Here(cn_source::kFinalize, NotifyKind::kLogOnly),
                 "finalize worker: Constellation is not congested");
  } else {
    m_hub.Notify(Here(cn_source::kFinalize, NotifyKind::kBackEndCongestion),
                 "finalize worker: warning, Constellation is congested (level=%d/%zu)", level,
                 dats);
  }
}

}  // namespace fv
