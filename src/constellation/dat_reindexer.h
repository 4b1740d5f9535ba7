#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "constellation/unindexed_dats.h"
#include "verify/file_verifier.h"

namespace fv {

class CnDbClient;
class CnStore;

// Makes the documents of a marked dat anew while the service runs, as a start does: the old ones
// go, then one per section of its tail and its hour's overview, unless there is one. It reads the
// file cache's copy, or else the upload folder's, or else fetches the dat. A faulty dat loses its
// documents, and then the file. Reports nothing. Used under the controller lock.
class CnDatReindexer {
 public:
  struct Folders {
    std::string location;  // where a faulty dat waits
    std::string upload;
    std::string tmp;
    std::string cache;
  };

  CnDatReindexer(const CnDbClient& database, const CnStore& store, Folders folders)
      : m_database(database), m_store(store), m_folders(std::move(folders)) {}

  enum class Outcome {
    kDone,            // the mark is gone
    kNotMarked,       // the dat is not handed over yet, or no longer marked
    kStoreFailed,     // no sound copy to be had
    kDatabaseFailed,  // what was made so far stays made
    kCutShort,
  };
  using MayGoOn = std::function<bool()>;
  [[nodiscard]] Outcome Reindex(CnUnindexedDat& dat, const MayGoOn& mayGoOn);

 private:
  // From a sound copy: its sections. Empty without one; `isFaulty` when one was read and is not.
  std::optional<std::span<const FILE_TAIL_ITEM>> ReadSections(const CnUnindexedDat& dat,
                                                              bool& isFaulty);
  enum class Copy { kAbsent, kUnread, kFaulty, kSound };
  // A sound copy leaves its sections in the verifier.
  Copy Read(const std::string& path);
  Outcome MakeDocuments(CnUnindexedDat& dat, std::span<const FILE_TAIL_ITEM> items,
                        const MayGoOn& mayGoOn);
  Outcome DeleteDocumentsAndDat(const CnUnindexedDat& dat);
  bool EnsureHour(const ZaFileInfo& dat) const;

  const CnDbClient& m_database;
  const CnStore& m_store;
  const Folders m_folders;
  CZaFileVerifier m_verifier;
};

}  // namespace fv
