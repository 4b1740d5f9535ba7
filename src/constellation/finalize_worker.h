#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "constellation/congestion_monitor.h"
#include "constellation/document_ledger.h"
#include "constellation/settings.h"
#include "constellation/stop_deadline.h"
#include "constellation/store.h"
#include "constellation/upload_retries.h"
#include "foundation/queue.h"
#include "foundation/thread.h"
#include "verify/file_verifier.h"

namespace fv {

class CConstellationWorkerFileCache;

using CnMsgFile = ZaFileInfo;

// Moves the finished dats from the upload folder to the store, one at a time, and gives the file
// cache a copy of each. A dat whose upload fails stays in the folder, is read from there, and is
// uploaded again in the run once the store takes dats again, or else at the next start. One whose
// upload begins before the database has all its documents is marked in the folder first, and until
// it has them, so that the next start makes them should this run not see them in.
class CConstellationWorkerFinalize {
 public:
  CConstellationWorkerFinalize(CZaNotify& hub, const CnSettings& settings, const CnStore& store,
                               CConstellationWorkerFileCache& fileCache, CnDocumentLedger& ledger,
                               std::string uploadFolder, std::string draftFolder);

  // Queues what an earlier run left in the folder.
  [[nodiscard]] bool Start();
  // Uploads what is queued first, but begins no upload once the deadline that this begins is over.
  // What is left stays in the folder for the next start.
  void RequestStop() { m_deadline.Begin(m_thread); }
  void Stop() {
    RequestStop();
    m_thread.Stop();
  }

  // The dat must be in the upload folder. Never waits; false when memory is short. Thread-safe.
  [[nodiscard]] bool Post(const CnMsgFile& dat);

 private:
  using Origin = CnUploadOrigin;
  enum class Uploaded { kYes, kNotByTheStore, kNever };

  void Run(ThreadSignals& signals);
  void CopyToCache(const CnMsgFile& dat);
  struct Unindexed {
    CnMsgFile dat;
    size_t sections = 0;
  };

  bool UploadBatch();
  void TakeNew(const CnMsgFile& dat);
  void UploadOrWait(const CnMsgFile& dat, Origin origin);
  bool Retry(const CnUploadRetries::Waiting& waiting);
  Uploaded Upload(const CnMsgFile& dat, Origin origin);
  // From the dat's tail; empty when it cannot be read.
  std::optional<size_t> CountSections(const std::string& localPath);
  void MarkUnlessIndexed(const CnMsgFile& dat, std::optional<size_t> sections);
  void UnmarkIndexed();
  void ReportFailure(const char* operation, const CnMsgFile& dat, const std::string& localPath,
                     const std::string& storePath);

  CZaNotify& m_hub;
  const CnStore& m_store;
  const CnStore::LocalCopy m_localCopy;
  CConstellationWorkerFileCache& m_fileCache;
  CnDocumentLedger& m_ledger;
  const std::string m_folder;
  const std::string m_draftFolder;
  CongestionMonitor m_congestion;
  CZaFileVerifier m_verifier;
  // The thread's own once it runs:
  std::deque<CnMsgFile> m_leftovers;
  std::vector<Unindexed> m_unindexed;  // marked, and waiting for their documents
  CnUploadRetries m_retries;
  CZaQueue<CnMsgFile> m_newDats;
  CnStopDeadline m_deadline;
  CWxThread m_thread;
};

}  // namespace fv
