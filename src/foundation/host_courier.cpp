/*
 * Carries notices from any thread to the host's callbacks on one thread of its own. Post queues a
 * message and wakes that thread, which empties both queues on each pass. Starting, stopping and
 * changing callbacks share a mutex that delivery never takes.
 */
#include "foundation/host_courier.h"

#include "foundation/text.h"

namespace fv {
namespace {

constexpr std::chrono::milliseconds kPeriod(100);

// Takes only what is queued now, so that busy reporters can neither starve the other queue nor
// keep a stop waiting. A callback that throws loses its own delivery and no other.
template <class Message, class Deliver>
void DeliverEach(CZaQueue<Message>& queue, Deliver deliver) {
  for (size_t left = queue.Size(); left > 0; --left) {
    // Pop needs no check, as the courier's thread is the sole consumer and the queue held at least
    // `left` messages.
    Guarded([&] { deliver(*queue.Pop()); });
  }
}

}  // namespace

bool HostCourier::Start() {
  std::lock_guard lock(m_lifecycleMutex);
  m_wanted = true;
  return StartLocked();
}

bool HostCourier::Stop() {
  // Tested before locking: another caller may hold the mutex while it waits for this very thread.
  if (m_thread.IsCurrentThread()) return false;
  std::lock_guard lock(m_lifecycleMutex);
  m_wanted = false;
  m_thread.Stop();
  return true;
}

void HostCourier::Post(NotifyMsg message) {
  if (m_notifyQueue.Push(message)) m_thread.Wake();
}

void HostCourier::Post(FileNotice notice) {
  if (m_fileQueue.Push(std::move(notice))) m_thread.Wake();
}

bool HostCourier::SetNotifyCallback(Callback<ZaNotifyCallback> callback) {
  return Replace(m_notifyCallback, callback);
}

bool HostCourier::SetFileCallback(Callback<ZaFileCallback> callback) {
  return Replace(m_fileCallback, callback);
}

template <class Function>
bool HostCourier::Replace(Callback<Function>& slot, Callback<Function> callback) {
  if (m_thread.IsCurrentThread()) return false;  // it would wait for itself
  std::lock_guard lock(m_lifecycleMutex);
  m_thread.Stop();
  slot = callback;
  // If the restart fails, the new callback stays in place and m_wanted stays set, so the next
  // change tries again.
  return !m_wanted || StartLocked();
}

bool HostCourier::StartLocked() {
  return m_thread.Start("fv-notify", [this](ThreadSignals& signals) {
    do {
      DeliverQueued();
    } while (signals.Wait(kPeriod));
    // Catches what was posted after the last pass began.
    DeliverQueued();
  });
}

void HostCourier::DeliverQueued() {
  DeliverEach(m_notifyQueue, [&](const NotifyMsg& message) {
    const auto& [function, context1, context2] = m_notifyCallback;
    if (function == nullptr) return;
    function(static_cast<uint32_t>(message.kind), message.code, context1, context2);
  });
  DeliverEach(m_fileQueue, [&](const FileNotice& notice) {
    const auto& [function, context1, context2] = m_fileCallback;
    if (function == nullptr) return;
    // The converted path is a temporary that dies when the call returns.
    function(ToUtf16(notice.path).c_str(), &notice.file, context1, context2);
  });
}

}  // namespace fv
