#include "constellation/startup_repair.h"

#include "constellation/db_client.h"
#include "constellation/source_files.h"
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
                                 const CnDbClient& database, std::string locationFolder,
                                 std::string uploadFolder)
    : m_hub(hub),
      m_registry(registry),
      m_database(database),
      m_locationFolder(std::move(locationFolder)),
      m_uploadFolder(std::move(uploadFolder)) {}

bool CnStartupRepair::Run() {
  if (!m_registry.Local()) {
    m_hub.Notify(Here(kSourceFile));
    return false;
  }
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: repairing constellation database...");
  const Stopwatch stopwatch;
  const bool ok = ForEachFile(m_locationFolder, kAllFiles, &CnStartupRepair::RepairFile) &&
                  ForEachFile(m_locationFolder, kAllFiles, &CnStartupRepair::MoveToUploadFolder) &&
                  ForEachFile(m_uploadFolder, kAllFiles, &CnStartupRepair::RepairFile) &&
                  ForEachFile(m_uploadFolder, kDatFiles, &CnStartupRepair::Reindex);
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

  if (verdict.isLost) DeleteDocuments(file);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[Error]: (%d) failed to repair %s",
               static_cast<int>(verdict.problem), file.path.c_str());
  if (verdict.isLost) {
    DeleteFile(file);
  } else {
    m_unrepaired.insert(file.name);
  }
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
  const auto target = JoinPath(m_uploadFolder, file.name);
  if (target && platform::RenameReplacing(file.path, *target)) return;
  m_hub.Notify(Here(kSourceFile), "[Error]: failed to move file %s->%s", file.path.c_str(),
               m_uploadFolder.c_str());
}

void CnStartupRepair::Reindex(const FolderFile& file) {
  if (!file.dat || ReindexDat(file)) return;
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to fix db %s", file.path.c_str());
}

// The old documents go only here, where the new ones are at hand.
bool CnStartupRepair::ReindexDat(const FolderFile& file) {
  const VerifyResult verified = m_verifier.VerifyDescribed(file.path, VerifyMode::kTail);
  if (!verified.IsSound()) {
    const bool isFaulty = verified.WasRead() || verified.failure == VerifyFailure::kFaultyFile;
    if (isFaulty && !m_unrepaired.contains(file.name)) {
      DeleteDocuments(file);
      DeleteFile(file);
    }
    return false;
  }
  DeleteDocuments(file);
  return InsertSections(file, m_verifier.Items()) && EnsureHour(*file.dat);
}

bool CnStartupRepair::InsertSections(const FolderFile& file,
                                     std::span<const FILE_TAIL_ITEM> items) {
  for (int32_t i = 0; i < std::ssize(items); ++i) {
    if (m_database.InsertSection(CnMsgSection::From(*file.dat, items[i], i))) continue;
    m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to upload index %d/%zu: %s", i,
                 items.size(), file.path.c_str());
    return false;
  }
  return true;
}

bool CnStartupRepair::EnsureHour(const ZaFileInfo& dat) {
  const ChannelHour recorded{dat.chdef, RecordedHour::Of(dat.clock)};
  const std::string text = ToString(recorded.channel) + " " + ToString(recorded.hour);
  if (m_database.FindOverviewDoc(recorded)) {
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

void CnStartupRepair::DeleteDocuments(const FolderFile& file) {
  if (m_database.DeleteSectionsOf(*file.dat)) return;
  m_hub.Notify(Here(kSourceFile, kBackEndError), "[Error]: failed to delete index of %s",
               file.path.c_str());
}

void CnStartupRepair::DeleteFile(const FolderFile& file) {
  const Status deleted = platform::Delete(file.path);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[%s]: (0x%x) delete %s, size = %" PRIu64 " bytes",
               Outcome(static_cast<bool>(deleted)), Code(deleted.Error()), file.path.c_str(),
               file.size);
}

}  // namespace fv
