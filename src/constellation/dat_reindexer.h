#pragma once

#include <functional>
#include <string>

#include "constellation/unindexed_dats.h"
#include "verify/file_verifier.h"

namespace fv {

class CnDbClient;
class CnStore;

// Makes the documents of a marked dat anew while the service runs, as a start does: the old ones
// go, then one per section of its tail and its hour's overview, unless there is one. It reads the
// file cache's copy, or else the upload folder's, or else fetches the dat. A faulty dat loses its
// documents, and then the file. Reports nothing. The thread that uses it reads without the
// controller lock, and makes documents under it.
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

  enum class Found {
    kNotMarked,  // the dat is not handed over yet, or no longer marked
    kNoCopy,     // for now
    kFaulty,
    kSound,  // its sections are at hand for MakeDocuments
  };
  // `isUnmarked`: the dat is finished, although it has no mark.
  [[nodiscard]] Found Read(const CnUnindexedDat& dat, bool isUnmarked);

  enum class Outcome {
    kDone,            // the mark is gone
    kDatabaseFailed,  // what was made so far stays made
    kCutShort,
  };
  using MayGoOn = std::function<bool()>;
  // From the sections that Read found.
  [[nodiscard]] Outcome MakeDocuments(CnUnindexedDat& dat, const MayGoOn& mayGoOn);
  [[nodiscard]] Outcome DeleteDocumentsAndDat(const CnUnindexedDat& dat);
  // A copy fetched from the store stays in the tmp folder while its dat's documents are cut short,
  // so that the next try needs no fetch: one may take longer than a slice of work.
  void DropFetchedCopy(const ZaFileInfo& dat) const;

 private:
  enum class Copy { kAbsent, kUnread, kFaulty, kSound };
  // A sound copy leaves its sections in the verifier.
  Copy ReadCopy(const std::string& path);
  bool EnsureHour(const ZaFileInfo& dat) const;

  const CnDbClient& m_database;
  const CnStore& m_store;
  const Folders m_folders;
  CZaFileVerifier m_verifier;
};

}  // namespace fv
