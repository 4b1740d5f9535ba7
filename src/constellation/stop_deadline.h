#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/thread.h"
#include "platform/clock.h"

namespace fv {

// How long a worker's last pass may take once its stop was asked for: as long as the controller's
// last drain of sections, so that a slow store holds up a stop no longer than a slow database does.
// What the pass leaves is still in its folder for the next start. Begin is called by one thread at
// a time, HasTimeLeft by any.
class CnStopDeadline {
 public:
  static constexpr uint32_t kLastPassMs = 10000;

  // Asks the thread for its last pass. The first call counts.
  void Begin(CWxThread& thread) {
    if (!m_begun) {
      m_beginTick = platform::TickMs();
      m_begun = true;
    }
    thread.RequestStop();
  }

  // Whether one more call into the store may begin; a call that has begun is waited for.
  bool HasTimeLeft() const { return !m_begun || platform::TickMs() - m_beginTick < kLastPassMs; }

 private:
  std::atomic<uint32_t> m_beginTick = 0;
  std::atomic<bool> m_begun = false;  // set after the tick, so a reader that sees it sees the tick
};

}  // namespace fv
