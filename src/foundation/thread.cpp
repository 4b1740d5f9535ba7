#include "foundation/thread.h"

#include "foundation/check.h"

namespace fv {
namespace {

thread_local const ThreadSignals* signalsOfThisThread = nullptr;

}  // namespace

bool ThreadSignals::Wait(std::chrono::milliseconds period) {
  if (!m_stopRequested) static_cast<void>(m_wake.WaitFor(period));
  return !m_stopRequested;
}

bool CWxThread::Start(const char* name, Procedure procedure, int priority) {
  std::lock_guard lock(m_lifecycleMutex);
  if (IsStarted()) return false;
  const bool started = Guarded([&] {
    const auto signals = std::make_shared<ThreadSignals>();
    SetSignals(signals);
    return m_thread.Start(name, [signals, priority, procedure = std::move(procedure)] {
      signalsOfThisThread = signals.get();
      platform::SetThreadPriority(priority);
      Guarded([&] { procedure(*signals); });
      signals->m_finished.Set();
    });
  });
  if (!started) SetSignals(nullptr);
  return started;
}

void CWxThread::Wake() {
  if (const auto signals = Signals()) signals->m_wake.Set();
}

void CWxThread::RequestStop() {
  if (const auto signals = Signals()) {
    signals->m_stopRequested = true;
    signals->m_wake.Set();
  }
}

void CWxThread::Stop() {
  FV_CHECK(!IsCurrentThread());
  std::lock_guard lock(m_lifecycleMutex);
  RequestStop();
  m_thread.Join();
  SetSignals(nullptr);
}

bool CWxThread::StopWithin(std::chrono::milliseconds limit) {
  FV_CHECK(!IsCurrentThread());
  std::lock_guard lock(m_lifecycleMutex);
  RequestStop();
  const auto signals = Signals();
  const bool finished = !signals || signals->m_finished.WaitFor(limit);
  finished ? m_thread.Join() : m_thread.Detach();
  SetSignals(nullptr);
  return finished;
}

bool CWxThread::IsStarted() const { return Signals() != nullptr; }

bool CWxThread::IsCurrentThread() const {
  return signalsOfThisThread != nullptr && signalsOfThisThread == Signals().get();
}

std::shared_ptr<ThreadSignals> CWxThread::Signals() const {
  std::lock_guard lock(m_signalsMutex);
  return m_signals;
}

void CWxThread::SetSignals(std::shared_ptr<ThreadSignals> signals) {
  std::lock_guard lock(m_signalsMutex);
  m_signals = std::move(signals);
}

}  // namespace fv
