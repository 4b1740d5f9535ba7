#include "constellation/finalize_worker.h"

#include <tuple>

#include "constellation/file_cache_worker.h"
#include "constellation/folder_listing.h"
#include "constellation/source_files.h"
#include "format/file_name.h"
#include "foundation/notify.h"
#include "platform/file_system.h"

namespace fv {
namespace {

using enum ZaNotifyKind;
using LocalCopy = CnStore::LocalCopy;

constexpr uint32_t kSourceFile = cn_source::kFinalize;
constexpr std::chrono::milliseconds kPeriod(100);
constexpr size_t kBatchSize = 16;  // of leftovers, and of new dats

}  // namespace

CConstellationWorkerFinalize::CConstellationWorkerFinalize(
    CZaNotify& hub, const CnSettings& settings, const CnStore& store,
    CConstellationWorkerFileCache& fileCache, CnDocumentLedger& ledger, std::string uploadFolder,
    std::string draftFolder)
    : m_hub(hub),
      m_store(store),
      m_localCopy(settings.keepsUploadedDats ? LocalCopy::kKeep : LocalCopy::kGiveUp),
      m_fileCache(fileCache),
      m_ledger(ledger),
      m_folder(std::move(uploadFolder)),
      m_draftFolder(std::move(draftFolder)),
      m_congestion(hub) {}

bool CConstellationWorkerFinalize::Start() {
  const auto files = ListFolder(m_folder, kDatFiles);
  if (!files) {
    m_hub.Notify(Here(kSourceFile));
    return false;
  }
  for (const FolderFile& file : *files) {
    if (file.dat) m_leftovers.push_back(*file.dat);
  }
  return m_thread.Start("fv-cn-finalize", [this](ThreadSignals& signals) { Run(signals); });
}

bool CConstellationWorkerFinalize::Post(const CnMsgFile& dat) {
  if (!m_newDats.Push(dat)) return false;
  m_thread.Wake();  // until it is in the cache or the store, queries cannot read the dat
  return true;
}

void CConstellationWorkerFinalize::Run(ThreadSignals& signals) {
  for (const CnMsgFile& dat : m_leftovers) {
    if (signals.StopRequested()) break;
    Guarded([&] { CopyToCache(dat); });
  }
  do {
    UploadBatch();
  } while (signals.Wait(kPeriod));
  UploadBatch();
}

void CConstellationWorkerFinalize::CopyToCache(const CnMsgFile& dat) {
  const auto localPath = ZaBuildFilePath(m_folder, dat);
  if (localPath && !m_fileCache.Contains(dat)) m_fileCache.CopyIn(*localPath, dat);
}

void CConstellationWorkerFinalize::UploadBatch() {
  for (size_t i = 0; i < kBatchSize && !m_leftovers.empty(); ++i) {
    Guarded([&] { Upload(m_leftovers.front(), Origin::kLeftover); });
    m_leftovers.pop_front();
  }

  const std::vector<CnMsgFile> batch = m_newDats.PopMany(kBatchSize);
  size_t pending = batch.size() + m_newDats.Size();
  m_congestion.SetPending(pending);
  for (const CnMsgFile& dat : batch) {
    Guarded([&] { CopyToCache(dat); });
    Guarded([&] { Upload(dat, Origin::kNew); });
    m_congestion.SetPending(--pending);
  }
  Guarded([&] { UnmarkIndexed(); });
}

void CConstellationWorkerFinalize::Upload(const CnMsgFile& dat, Origin origin) {
  const auto localPath = ZaBuildFilePath(m_folder, dat);
  const auto storePath = m_store.DatPath(dat);
  if (!localPath || !storePath || !m_store.MakeDirs(dat)) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to upload %s",
                 localPath.value_or(ToString(dat.chdef)).c_str());
    return;
  }

  const char* write = m_localCopy == LocalCopy::kKeep ? "cwrite" : "cwrite_b";
  // Before the upload, which may take the local copy: a crash in between must find the mark.
  if (origin == Origin::kNew) MarkUnlessIndexed(dat, CountSections(*localPath));
  const CnStore::Uploaded uploaded = m_store.Upload(*localPath, *storePath, m_localCopy);
  if (uploaded == CnStore::Uploaded::kNotOpened) {
    ReportFailure("copen_write", dat, *localPath, *storePath);
  } else if (origin == Origin::kNew) {
    if (uploaded == CnStore::Uploaded::kNotWritten) {
      ReportFailure(write, dat, *localPath, *storePath);
    }
  } else if (uploaded == CnStore::Uploaded::kNotWritten) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error: %s()]: failed to upload %s", write,
                 localPath->c_str());
  } else {
    m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: file is uploaded: %s", localPath->c_str());
    // Had the client left it, it would be uploaded again at every start.
    if (m_localCopy == LocalCopy::kGiveUp) std::ignore = platform::Delete(*localPath);
  }
}

std::optional<size_t> CConstellationWorkerFinalize::CountSections(const std::string& localPath) {
  if (!m_verifier.VerifyDescribed(localPath, VerifyMode::kTail).IsSound()) return std::nullopt;
  return m_verifier.Items().size();
}

// The sections of a dat may still be on their way to the database, so a dat is judged by its tail.
void CConstellationWorkerFinalize::MarkUnlessIndexed(const CnMsgFile& dat,
                                                     std::optional<size_t> sections) {
  if (sections && m_ledger.HasAllDocuments(dat, *sections)) {
    m_ledger.Forget(dat);
    return;
  }
  if (!CnMarkUnindexed(m_folder, m_draftFolder, dat)) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to mark %s",
                 ToString(dat.chdef).c_str());
  } else if (sections) {
    m_unindexed.push_back({dat, *sections});
    return;
  }
  m_ledger.Forget(dat);
}

void CConstellationWorkerFinalize::UnmarkIndexed() {
  std::erase_if(m_unindexed, [&](const Unindexed& waiting) {
    const bool hasAll = m_ledger.HasAllDocuments(waiting.dat, waiting.sections);
    if (!hasAll && !m_ledger.IsLost(waiting.dat)) return false;
    if (hasAll) CnUnmarkUnindexed(m_folder, waiting.dat);  // else only the next start can help
    m_ledger.Forget(waiting.dat);
    return true;
  });
}

void CConstellationWorkerFinalize::ReportFailure(const char* operation, const CnMsgFile& dat,
                                                 const std::string& localPath,
                                                 const std::string& storePath) {
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error: %s()]: %s", operation,
               ToString(dat.chdef).c_str());
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error: %s()]: %s->%s", operation,
               localPath.c_str(), storePath.c_str());
}

}  // namespace fv
