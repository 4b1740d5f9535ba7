#pragma once

#include <deque>
#include <string>

#include "constellation/congestion_monitor.h"
#include "constellation/settings.h"
#include "constellation/store.h"
#include "foundation/queue.h"
#include "foundation/thread.h"

namespace fv {

class CConstellationWorkerFileCache;

using CnMsgFile = ZaFileInfo;

// Moves the finished dats from the upload folder to the store, one at a time, and gives the file
// cache a copy of each. A dat whose upload fails stays in the folder until the next start.
class CConstellationWorkerFinalize {
 public:
  CConstellationWorkerFinalize(CZaNotify& hub, const CnSettings& settings, const CnStore& store,
                               CConstellationWorkerFileCache& fileCache, std::string uploadFolder);

  // Queues what an earlier run left in the folder.
  [[nodiscard]] bool Start();
  // Uploads one more batch first.
  void Stop() { m_thread.Stop(); }

  // The dat must be in the upload folder. Never waits; false when memory is short. Thread-safe.
  [[nodiscard]] bool Post(const CnMsgFile& dat);

 private:
  enum class Origin { kLeftover, kNew };

  void Run(ThreadSignals& signals);
  void CopyToCache(const CnMsgFile& dat);
  void UploadBatch();
  void Upload(const CnMsgFile& dat, Origin origin);
  void ReportFailure(const char* operation, const CnMsgFile& dat, const std::string& localPath,
                     const std::string& storePath);

  CZaNotify& m_hub;
  const CnStore& m_store;
  const CnStore::LocalCopy m_localCopy;
  CConstellationWorkerFileCache& m_fileCache;
  const std::string m_folder;
  CongestionMonitor m_congestion;
  std::deque<CnMsgFile> m_leftovers;  // the thread's own once it runs
  CZaQueue<CnMsgFile> m_newDats;
  CWxThread m_thread;
};

}  // namespace fv
