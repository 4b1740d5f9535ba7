#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/queue.h"
#include "foundation/thread.h"
#include "framevault/types.h"

namespace fv {

struct NotifyMsg {
  ZaNotifyKind kind = ZaNotifyKind::kReport;
  uint32_t code = 0;
};

struct FileNotice {
  ZaFileInfo file;
  std::string path;
};

// The hub's thread: the only one that runs the host's notification and file callbacks, one call
// at a time and in the order of posting. A slow host delays nothing but its own deliveries.
class HostCourier {
 public:
  template <class Function>
  struct Callback {
    Function function = nullptr;  // while null, what arrives is dropped
    void* context1 = nullptr;
    void* context2 = nullptr;
  };

  [[nodiscard]] bool Start();
  // Delivers what is queued, and nothing afterwards. Needs no memory; refused from a callback.
  [[nodiscard]] bool Stop();

  void Post(NotifyMsg message);
  void Post(FileNotice notice);

  // Once these return, the old callback has had all that was queued and is never called again.
  [[nodiscard]] bool SetNotifyCallback(Callback<ZaNotifyCallback> callback);
  [[nodiscard]] bool SetFileCallback(Callback<ZaFileCallback> callback);

 private:
  template <class Function>
  bool Replace(Callback<Function>& slot, Callback<Function> callback);
  bool StartLocked();
  void DeliverQueued();

  CZaQueue<NotifyMsg> m_notifyQueue;
  CZaQueue<FileNotice> m_fileQueue;

  std::mutex m_lifecycleMutex;  // the callbacks change only under it, with the thread stopped
  Callback<ZaNotifyCallback> m_notifyCallback;
  Callback<ZaFileCallback> m_fileCallback;
  bool m_wanted = false;  // from Start to Stop, also when the thread could not be started again
  CWxThread m_thread;
};

}  // namespace fv
