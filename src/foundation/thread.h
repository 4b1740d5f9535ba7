#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/event.h"
#include "platform/thread.h"

namespace fv {

// What a thread procedure hears from its CWxThread. It stays valid until the procedure returns,
// also when the thread was abandoned.
class ThreadSignals {
 public:
  bool StopRequested() const { return m_stopRequested; }

  // Sleeps until the period is over, work was announced or a stop was requested.
  // False when the procedure should now finish:  do { Pass(); } while (signals.Wait(kPeriod));
  [[nodiscard]] bool Wait(std::chrono::milliseconds period);

 private:
  friend class CWxThread;

  std::atomic<bool> m_stopRequested = false;
  Event m_wake;
  Event m_finished;
};

// The thread of a worker. Declare it as the worker's last member, so that it has stopped before
// anything it uses is destroyed. Thread-safe; a procedure must not stop its own thread.
class CWxThread {
 public:
  // An exception ends the procedure, and nothing else.
  using Procedure = std::function<void(ThreadSignals&)>;

  ~CWxThread() { Stop(); }

  // False when the previous thread was not stopped or the system refuses. `name` has at most 15
  // characters; `priority` is -2..2.
  [[nodiscard]] bool Start(const char* name, Procedure procedure, int priority = 0);

  // Ends the procedure's present or next Wait.
  void Wake();
  // Asks the procedure to finish, without waiting for it.
  void RequestStop();
  // Asks the procedure to finish and waits until it has. Does nothing without a thread.
  void Stop();
  // The same, but when `limit` runs out the thread is abandoned and the result is false. Only for
  // a procedure that owns, through its captures, all that it may still touch.
  bool StopWithin(std::chrono::milliseconds limit);

  // True from Start to Stop, also when the procedure has returned early.
  bool IsStarted() const;
  bool IsCurrentThread() const;

 private:
  std::shared_ptr<ThreadSignals> Signals() const;
  void SetSignals(std::shared_ptr<ThreadSignals> signals);

  std::mutex m_lifecycleMutex;  // held while a stop waits, so Wake must not need it
  platform::Thread m_thread;
  mutable std::mutex m_signalsMutex;
  std::shared_ptr<ThreadSignals> m_signals;  // null without a thread
};

}  // namespace fv
