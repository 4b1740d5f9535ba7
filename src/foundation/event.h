#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fv {

// A signal that lets one wait pass and then clears itself. The waiter may destroy the event as
// soon as its wait has returned.
class Event {
 public:
  void Set();
  void Wait();
  // False when the time ran out first.
  [[nodiscard]] bool WaitFor(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
};

}  // namespace fv
