#include "constellation/startup_repair.h"

#include <tuple>

#include "constellation/db_client.h"
#include "constellation/document_ledger.h"
#include "constellation/file_cache_worker.h"
#include "constellation/source_files.h"
#include "constellation/store.h"
#include "format/file_name.h"
#include "foundation/notify.h"
#include "foundation/path.h"
#include "foundation/time.h"
#include "host/host_server_registry.h"
#include "platform/file_system.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kStartupRepair;

const char* Outcome(bool ok) { return ok ? "OK" : "Error"; }

}  // namespace

CnStartupRepair::CnStartupRepair(CZaNotify& hub, const HostServerRegistry& registry,
                                 const CnDbClient& database, const CnStore& store, Folders folders)
    : m_hub(hub),
      m_registry(registry),
      m_database(database),
      m_store(store),
      m_folders(std::move(folders)) {}

bool CnStartupRepair::Run() {
  if (!m_registry.Local()) {
    m_hub.Notify(Here(kSourceFile));
    return false;
  }
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: repairing constellation database...");
  const Stopwatch stopwatch;
  const std::string& location = m_folders.location;
  const std::string& upload = m_folders.upload;
  RemoveLeftovers();
  const bool ok = ForEachFile(location, kAllFiles, &CnStartupRepair::RepairFile) &&
                  ForEachFile(location, kAllFiles, &CnStartupRepair::MoveToUploadFolder) &&
                  ForEachFile(upload, kAllFiles, &CnStartupRepair::RepairFile) &&
                  ForEachFile(upload, kDatFiles, &CnStartupRepair::Reindex) && ReindexMarked();
  if (!ok) m_hub.Notify(Here(kSourceFile));
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[%s]: database repaired, elapsed time = %s",
               Outcome(ok), DurationToString(stopwatch.ElapsedMs()).c_str());
  return ok;
}

bool CnStartupRepair::ForEachFile(const std::string& folder, FileKinds kinds, Step step) {
  const auto files = ListFolder(folder, kinds);
  if (!files) {
    m_hub.Notify(Here(kSourceFile, kWarning));
    return false;
  }
  for (const FolderFile& file : *files) (this->*step)(file);
  return true;
}

void CnStartupRepair::RepairFile(const FolderFile& file) {
  if (!file.IsWholeDat()) {
    DeleteFile(file);
    return;
  }
  const Verdict verdict = RepairDat(file);
  if (verdict.problem == Problem::kNone) return;

  m_hub.Notify(Here(kSourceFile, kLogOnly), "[Error]: (%d) failed to repair %s",
               static_cast<int>(verdict.problem), file.path.c_str());
  if (verdict.isLost) {
    DeleteFaultyDat(file);
  } else {
    m_unrepaired.insert(file.name);
  }
}

// Where the dat has gone, listed sections could not be read; so it stays while they are listed.
// It waits in the location folder, where it is not uploaded.
void CnStartupRepair::DeleteFaultyDat(const FolderFile& file) {
  if (DeleteDocuments(*file.dat, file.path)) {
    DeleteFile(file);
    CnUnmarkUnindexed(m_folders.upload, *file.dat);
    return;
  }
  const auto kept = JoinPath(m_folders.location, file.name);
  if (!kept || (*kept != file.path && !platform::RenameReplacing(file.path, *kept))) {
    m_hub.Notify(Here(kSourceFile), "[Error]: failed to move file %s->%s", file.path.c_str(),
                 m_folders.location.c_str());
  }
  if (!CnMarkUnindexed(m_folders.upload, m_folders.tmp, *file.dat)) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to mark %s", file.path.c_str());
  }
  m_keptFaulty.insert(file.name);
  m_unindexed.push_back({.dat = *file.dat, .isFaulty = true});
}

void CnStartupRepair::LeaveUnindexed(const ZaFileInfo& dat, bool haveTail) {
  CnUnindexedDat unindexed{.dat = dat};
  const auto items = m_verifier.Items();
  if (haveTail && !items.empty()) {
    unindexed.lastStartMs = CnMsgSection::From(dat, items.back(), 0).startClock;
  }
  m_unindexed.push_back(unindexed);
}

CnStartupRepair::Verdict CnStartupRepair::RepairDat(const FolderFile& file) {
  const VerifyResult verified = m_verifier.VerifyDescribed(file.path, VerifyMode::kSections);
  if (!verified.WasRead()) {
    return {Problem::kNotVerified, verified.failure == VerifyFailure::kFaultyFile};
  }
  if (verified.IsSound()) return {};

  const auto host = m_registry.Local();
  const auto target = m_registry.Find(file.dat->chdef.serverId);
  if (!host || !target) return {Problem::kUnknownServer};
  const RepairResult repaired = m_verifier.Repair(
      file.path, ChecksumMethod::kMd5,
      {host->serverId, target->serverId, /*host=*/host->blocks, /*target=*/target->blocks});
  if (!repaired.Completed()) {
    return {Problem::kNotRewritten, repaired.failure == VerifyFailure::kFaultyFile};
  }
  if (repaired.sectionsKept == 0) return {Problem::kNoSectionKept, /*isLost=*/true};
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: file is repaired: %s", file.path.c_str());
  return {};
}

void CnStartupRepair::MoveToUploadFolder(const FolderFile& file) {
  if (m_keptFaulty.contains(file.name)) return;
  const auto target = JoinPath(m_folders.upload, file.name);
  if (target && platform::RenameReplacing(file.path, *target)) return;
  m_hub.Notify(Here(kSourceFile), "[Error]: failed to move file %s->%s", file.path.c_str(),
               m_folders.upload.c_str());
}

// A dat whose documents this start did not make keeps its mark, or gets one, until they are made.
void CnStartupRepair::Reindex(const FolderFile& file) {
  if (!file.dat) return;
  const Reindexed reindexed = ReindexDat(file);
  if (m_keptFaulty.contains(file.name)) return;
  if (reindexed == Reindexed::kYes || reindexed == Reindexed::kFaulty) {
    CnUnmarkUnindexed(m_folders.upload, *file.dat);
    if (reindexed == Reindexed::kYes) return;
  } else {
    // Unmarked, it is not indexed anew in this run, but no query passes over it either.
    LeaveUnindexed(*file.dat, /*haveTail=*/reindexed == Reindexed::kDocumentsFailed);
    if (!CnMarkUnindexed(m_folders.upload, m_folders.tmp, *file.dat)) {
      m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to mark %s",
                   file.path.c_str());
    }
  }
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to fix db %s", file.path.c_str());
}

CnStartupRepair::Reindexed CnStartupRepair::ReindexDat(const FolderFile& file) {
  const Reindexed reindexed = MakeDocuments(*file.dat, file.path);
  if (reindexed == Reindexed::kFaulty && !m_unrepaired.contains(file.name)) {
    DeleteFaultyDat(file);
  }
  return reindexed;
}

// The old documents go only here, where the new ones are at hand.
CnStartupRepair::Reindexed CnStartupRepair::MakeDocuments(const ZaFileInfo& dat,
                                                          const std::string& path) {
  const VerifyResult verified = m_verifier.VerifyDescribed(path, VerifyMode::kTail);
  if (!verified.IsSound()) {
    const bool isFaulty = verified.WasRead() || verified.failure == VerifyFailure::kFaultyFile;
    return isFaulty ? Reindexed::kFaulty : Reindexed::kUnread;
  }
  // Inserted over documents that are still there, the sections would be listed twice.
  if (!DeleteDocuments(dat, path)) return Reindexed::kDocumentsFailed;
  const bool made = InsertSections(dat, path, m_verifier.Items()) && EnsureHour(dat);
  return made ? Reindexed::kYes : Reindexed::kDocumentsFailed;
}

bool CnStartupRepair::InsertSections(const ZaFileInfo& dat, const std::string& path,
                                     std::span<const FILE_TAIL_ITEM> items) {
  for (int32_t i = 0; i < std::ssize(items); ++i) {
    if (m_database.InsertSection(CnMsgSection::From(dat, items[i], i))) continue;
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to upload index %d/%zu: %s", i,
                 items.size(), path.c_str());
    return false;
  }
  return true;
}

// Those still in the upload folder were re-indexed with it.
bool CnStartupRepair::ReindexMarked() {
  const auto marked = CnListUnindexed(m_folders.upload);
  if (!marked) {
    m_hub.Notify(Here(kSourceFile, kWarning));
    return false;
  }
  for (const ZaFileInfo& dat : *marked) {
    const auto name = ZaBuildFileName(dat);
    const auto local = name ? JoinPath(m_folders.upload, *name) : std::nullopt;
    if (local && !platform::FileSize(*local) && !m_keptFaulty.contains(*name)) {
      ReindexStored(dat, *name);
    }
  }
  return true;
}

// From the file cache's copy if there is a sound one, which spares the fetch.
void CnStartupRepair::ReindexStored(const ZaFileInfo& dat, const std::string& name) {
  const auto cached = JoinPath(m_folders.cache, name);
  const auto fetched = JoinPath(m_folders.tmp, name);
  const auto storePath = m_store.DatPath(dat);
  if (!cached || !fetched || !storePath) return;

  // Before the cached copy is used: a trim may have come while the mark was still there, and
  // the copy would bring back what the store no longer has. The copy itself stays, unlisted, in
  // case the store was only replaced by an empty one; the file cache ranks it by its age.
  if (WasTrimmed(dat)) {
    CnUnmarkUnindexed(m_folders.upload, dat);
    return;
  }
  Reindexed reindexed = Reindexed::kUnread;
  if (platform::FileSize(*cached)) reindexed = MakeDocuments(dat, *cached);
  // A fetched copy that checks out faulty may have been spoilt on its way: only a second fetch
  // that agrees shows that the stored dat is faulty, and hides its sections.
  const bool wantsFetch = reindexed == Reindexed::kUnread || reindexed == Reindexed::kFaulty;
  for (int fetches = 0; wantsFetch && fetches < 2; ++fetches) {
    if (!m_store.Fetch(*storePath, *fetched)) {
      m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to fetch %s",
                   storePath->c_str());
      m_unindexed.push_back({.dat = dat});
      return;
    }
    reindexed = MakeDocuments(dat, *fetched);
    std::ignore = platform::Delete(*fetched);
    if (reindexed != Reindexed::kFaulty) break;
  }
  // A faulty dat in the store has documents that cannot be read: they go, then the mark.
  if (reindexed == Reindexed::kFaulty && !DeleteDocuments(dat, *storePath)) {
    m_unindexed.push_back({.dat = dat, .isFaulty = true});
  } else if (reindexed == Reindexed::kYes || reindexed == Reindexed::kFaulty) {
    CnUnmarkUnindexed(m_folders.upload, dat);
    if (reindexed == Reindexed::kYes) return;
  } else {
    LeaveUnindexed(dat, /*haveTail=*/reindexed == Reindexed::kDocumentsFailed);
  }
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to fix db %s",
               storePath->c_str());
}

// The store is there, but the dat's hour is not: the dat has been trimmed.
bool CnStartupRepair::WasTrimmed(const ZaFileInfo& dat) const {
  return platform::IsFolder(m_store.Root()) &&
         !platform::IsFolder(m_store.HourDir({dat.chdef, RecordedHour::Of(dat.clock)}));
}

bool CnStartupRepair::EnsureHour(const ZaFileInfo& dat) {
  const ChannelHour recorded{dat.chdef, RecordedHour::Of(dat.clock)};
  const std::string text = ToString(recorded.channel) + " " + ToString(recorded.hour);
  // An unanswered find says nothing: an insert could make a second overview.
  const auto exists = m_database.FindOverviewDoc(recorded);
  if (!exists) {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to find video overview: %s",
                 text.c_str());
    return false;
  }
  if (*exists) {
    m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: video overview is existed: %s", text.c_str());
  } else if (m_database.InsertHour(recorded)) {
    m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: video overview is inserted: %s", text.c_str());
  } else {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to insert video overview: %s",
                 text.c_str());
    return false;
  }
  return true;
}

bool CnStartupRepair::DeleteDocuments(const ZaFileInfo& dat, const std::string& path) {
  if (m_database.DeleteSectionsOf(dat)) return true;
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to delete index of %s",
               path.c_str());
  return false;
}

// What a run stages there is only ever of use to itself: ranges read from the store, dats being
// fetched into the cache or for their documents, marks being made. Any that a kill left behind
// would otherwise take their room for good.
void CnStartupRepair::RemoveLeftovers() {
  for (const std::string* folder : {&m_folders.tmp, &m_folders.cache}) {
    const auto files = platform::ListFiles(*folder);
    if (!files) continue;  // the listings that matter report it
    for (const platform::ListedFile& file : *files) {
      const auto path = JoinPath(*folder, file.name);
      if (path &&
          (folder == &m_folders.tmp || CConstellationWorkerFileCache::IsStaged(file.name))) {
        DeleteFile({.name = file.name, .path = *path, .size = file.size});
      }
    }
  }
}

void CnStartupRepair::DeleteFile(const FolderFile& file) {
  const Status deleted = platform::Delete(file.path);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[%s]: (0x%x) delete %s, size = %" PRIu64 " bytes",
               Outcome(static_cast<bool>(deleted)), Code(deleted.Error()), file.path.c_str(),
               file.size);
}

}  // namespace fv
