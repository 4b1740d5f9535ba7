#pragma once

#include <set>
#include <span>
#include <string>

#include "constellation/folder_listing.h"
#include "constellation/unindexed_dats.h"
#include "foundation/report_site.h"
#include "verify/file_verifier.h"

namespace fv {

class CnDbClient;
class CnStore;
class CZaNotify;
class HostServerRegistry;

// Puts the location in order after whatever ended the previous run. Its dats are repaired and
// gathered in the upload folder, and their documents are made anew from their tails. Every other
// storage file there is deleted. A dat goes only when it is itself faulty or holds no section, and
// only once its documents are gone: until then it waits, marked, in the location folder. One that
// cannot be judged, repaired or moved just now is kept, with its documents. The documents of the
// dats that are marked unindexed are made from a cached or a fetched copy.
class CnStartupRepair {
 public:
  struct Folders {
    std::string location;
    std::string upload;
    std::string tmp;
    std::string cache;
  };

  CnStartupRepair(CZaNotify& hub, const HostServerRegistry& registry, const CnDbClient& database,
                  const CnStore& store, Folders folders);

  // Fails without host-server information and for a folder that cannot be listed, but not for a
  // single file.
  [[nodiscard]] bool Run();
  // The dats that it left marked, for the run to index anew.
  const std::vector<CnUnindexedDat>& Unindexed() const { return m_unindexed; }

 private:
  // The numbers are logged.
  enum class Problem {
    kNone = 0,
    kNotVerified = 168,
    kNoSectionKept = 191,
    kNotRewritten = 201,
    kUnknownServer = 206,
  };
  struct Verdict {
    Problem problem = Problem::kNone;
    bool isLost = false;
  };
  enum class Reindexed { kYes, kFaulty, kUnread, kDocumentsFailed };
  using Step = void (CnStartupRepair::*)(const FolderFile&);

  bool ForEachFile(const std::string& folder, FileKinds kinds, Step step);
  void RepairFile(const FolderFile& file);
  Verdict RepairDat(const FolderFile& file);
  void MoveToUploadFolder(const FolderFile& file);
  void Reindex(const FolderFile& file);
  Reindexed ReindexDat(const FolderFile& file);
  Reindexed MakeDocuments(const ZaFileInfo& dat, const std::string& path);
  bool InsertSections(const ZaFileInfo& dat, const std::string& path,
                      std::span<const FILE_TAIL_ITEM> items);
  [[nodiscard]] bool ReindexMarked();
  void ReindexStored(const ZaFileInfo& dat, const std::string& name);
  bool WasTrimmed(const ZaFileInfo& dat) const;
  // Deletes the faulty dat once its documents are gone; keeps it marked while they are not.
  void DeleteFaultyDat(const FolderFile& file);
  void LeaveUnindexed(const ZaFileInfo& dat, bool haveTail);
  [[nodiscard]] bool DeleteDocuments(const ZaFileInfo& dat, const std::string& path);
  bool EnsureHour(const ZaFileInfo& dat);
  void RemoveLeftovers();
  void DeleteFile(const FolderFile& file);

  CZaNotify& m_hub;
  const HostServerRegistry& m_registry;
  const CnDbClient& m_database;
  const CnStore& m_store;
  const Folders m_folders;
  CZaFileVerifier m_verifier;
  std::set<std::string> m_unrepaired;  // names of the dats that are kept as they are
  std::set<std::string> m_keptFaulty;  // names of the faulty dats that keep their documents
  std::vector<CnUnindexedDat> m_unindexed;
};

}  // namespace fv
