#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace fv::platform {

// A system thread with a 1 MiB stack. It runs on, detached, when dropped without a Join.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Detach(); }

  // `name` shows in debuggers and process lists; `body` must not throw. False when the system
  // refuses, or when the previous thread was neither joined nor detached.
  [[nodiscard]] bool Start(const char* name, std::function<void()> body);
  void Join();
  void Detach();

 private:
  std::optional<pthread_t> m_handle;
};

uint32_t CurrentThreadId();

// Priorities run from -2 (lowest) to 2 (highest), and 0 changes nothing. They are best effort:
// raising one takes a privilege that the host may lack.
void SetThreadPriority(int priority);
// Values outside -2..2 count as 0.
void SetProcessPriority(int priority);

}  // namespace fv::platform
