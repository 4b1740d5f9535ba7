#include "foundation/event.h"

#include <utility>

namespace fv {

void Event::Set() {
  // Notified under the lock, or the waiter could destroy the event between the two steps.
  std::lock_guard lock(m_mutex);
  m_set = true;
  m_changed.notify_one();
}

void Event::Wait() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_set; });
  m_set = false;
}

bool Event::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, limit, [&] { return m_set; });
  return std::exchange(m_set, false);
}

}  // namespace fv
