#include "constellation/finalize_worker.h"

#include <tuple>

#include "constellation/file_cache_worker.h"
#include "constellation/folder_listing.h"
#include "constellation/source_files.h"
#include "format/file_name.h"
#include "foundation/notify.h"
#include "platform/clock.h"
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
  while (UploadBatch()) {
  }
}

void CConstellationWorkerFinalize::CopyToCache(const CnMsgFile& dat) {
  const auto localPath = ZaBuildFilePath(m_folder, dat);
  if (localPath && !m_fileCache.Contains(dat)) m_fileCache.CopyIn(*localPath, dat);
}

// Each upload begins only while the stop leaves time for it; a dat taken but not begun is still in
// the folder, where the next start finds it. True when it took a leftover or a new dat.
bool CConstellationWorkerFinalize::UploadBatch() {
  const auto mayGoOn = [this] { return m_deadline.HasTimeLeft(); };
  bool tookAny = false;
  for (size_t i = 0; i < kBatchSize && !m_leftovers.empty() && mayGoOn(); ++i) {
    tookAny = true;
    Guarded([&] { UploadOrWait(m_leftovers.front(), Origin::kLeftover); });
    m_leftovers.pop_front();
  }
  Guarded([&] {
    m_retries.RetryDue(
        platform::TickMs(),
        [this](const CnUploadRetries::Waiting& waiting) {
          return Guarded([&] { return Retry(waiting); });
        },
        mayGoOn);
  });

  const std::vector<CnMsgFile> batch =
      mayGoOn() ? m_newDats.PopMany(kBatchSize) : std::vector<CnMsgFile>();
  for (size_t i = 0; i < batch.size() && mayGoOn(); ++i) {
    m_congestion.SetPending(batch.size() - i + m_newDats.Size() + m_retries.Size());
    Guarded([&] { TakeNew(batch[i]); });
  }
  m_congestion.SetPending(m_newDats.Size() + m_retries.Size());
  Guarded([&] { UnmarkIndexed(); });
  return tookAny || !batch.empty();
}

void CConstellationWorkerFinalize::TakeNew(const CnMsgFile& dat) {
  Guarded([&] { CopyToCache(dat); });
  // Before the upload, which may take the local copy: a crash in between must find the mark.
  if (const auto localPath = ZaBuildFilePath(m_folder, dat)) {
    MarkUnlessIndexed(dat, CountSections(*localPath));
  }
  UploadOrWait(dat, Origin::kNew);
}

// While dats wait, the store is taken to be away: one more joins them without a try of its own, so
// that an outage costs a report and a call for each round, not for each dat.
void CConstellationWorkerFinalize::UploadOrWait(const CnMsgFile& dat, Origin origin) {
  if (m_retries.IsEmpty()) {
    const Uploaded uploaded = Upload(dat, origin);
    if (uploaded != Uploaded::kNotByTheStore) return;
  }
  m_retries.Add({dat, origin}, platform::TickMs());
}

// A dat that has gone from the folder has nothing left to upload. One whose hour was trimmed while
// it waited would be in the store without its documents, and there for good; left in the folder,
// the next start would index it anew and bring the trimmed hour back. So the trim takes it too:
// first the dat, then its mark, so that a start after a crash in between finds the hour gone.
bool CConstellationWorkerFinalize::Retry(const CnUploadRetries::Waiting& waiting) {
  const auto localPath = ZaBuildFilePath(m_folder, waiting.dat);
  if (!localPath || !platform::FileSize(*localPath)) return true;
  if (m_ledger.IsTrimmed(waiting.dat)) {
    if (platform::Delete(*localPath)) {
      CnUnmarkUnindexed(m_folder, waiting.dat);
    } else {
      m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to delete %s",
                   localPath->c_str());
    }
    return true;
  }
  return Upload(waiting.dat, waiting.origin) != Uploaded::kNotByTheStore;
}

auto CConstellationWorkerFinalize::Upload(const CnMsgFile& dat, Origin origin) -> Uploaded {
  const auto localPath = ZaBuildFilePath(m_folder, dat);
  const auto storePath = m_store.DatPath(dat);
  if (!localPath || !storePath || !m_store.MakeDirs(dat)) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to upload %s",
                 localPath.value_or(ToString(dat.chdef)).c_str());
    return localPath && storePath ? Uploaded::kNotByTheStore : Uploaded::kNever;
  }

  const char* write = m_localCopy == LocalCopy::kKeep ? "cwrite" : "cwrite_b";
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
  return uploaded == CnStore::Uploaded::kYes ? Uploaded::kYes : Uploaded::kNotByTheStore;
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
    // Kept, so that the run still makes the documents of such a dat that lacks some.
    m_ledger.NoteUnmarked(dat);
    return;
  }
  if (sections) {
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
