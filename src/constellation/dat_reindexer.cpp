#include "constellation/dat_reindexer.h"

#include <tuple>

#include "constellation/db_client.h"
#include "constellation/document_ledger.h"
#include "constellation/store.h"
#include "format/file_name.h"
#include "foundation/path.h"
#include "platform/file_system.h"

namespace fv {

CnDatReindexer::Found CnDatReindexer::Read(const CnUnindexedDat& dat, bool isUnmarked) {
  // Until the dat is marked, its sections may still be on their way, or it is being written.
  if (!isUnmarked && !CnIsMarkedUnindexed(m_folders.upload, dat.dat)) return Found::kNotMarked;
  if (dat.isFaulty) return Found::kFaulty;
  const auto name = ZaBuildFileName(dat.dat);
  if (!name) return Found::kNoCopy;
  // The cache's copy first, since the upload folder's may be on its way to the store. Only the
  // dat itself, not the cache's copy, can show that the dat is faulty.
  const auto cached = JoinPath(m_folders.cache, *name);
  if (cached && ReadCopy(*cached) == Copy::kSound) return Found::kSound;
  // What an earlier try fetched, and kept because it was cut short.
  const auto fetched = JoinPath(m_folders.tmp, *name);
  if (fetched && ReadCopy(*fetched) == Copy::kSound) return Found::kSound;
  const auto local = JoinPath(m_folders.upload, *name);
  Copy copy = local ? ReadCopy(*local) : Copy::kUnread;
  if (copy == Copy::kAbsent) {
    // A fetched copy that checks out faulty may have been spoilt on its way: only a second fetch
    // that agrees shows that the stored dat is faulty.
    const auto storePath = m_store.DatPath(dat.dat);
    for (int fetches = 0; fetches < 2 && copy != Copy::kSound && copy != Copy::kUnread; ++fetches) {
      if (!storePath || !fetched || !m_store.Fetch(*storePath, *fetched)) return Found::kNoCopy;
      copy = ReadCopy(*fetched);
      if (copy != Copy::kSound) std::ignore = platform::Delete(*fetched);
    }
  }
  if (copy == Copy::kSound) return Found::kSound;
  return copy == Copy::kFaulty ? Found::kFaulty : Found::kNoCopy;
}

CnDatReindexer::Copy CnDatReindexer::ReadCopy(const std::string& path) {
  if (!platform::FileSize(path)) return Copy::kAbsent;
  const VerifyResult verified = m_verifier.VerifyDescribed(path, VerifyMode::kTail);
  if (verified.IsSound()) return Copy::kSound;
  const bool isFaulty = verified.WasRead() || verified.failure == VerifyFailure::kFaultyFile;
  return isFaulty ? Copy::kFaulty : Copy::kUnread;
}

// Goes on where an earlier try stopped: the old documents are gone by then, and the sections
// before it are in.
CnDatReindexer::Outcome CnDatReindexer::MakeDocuments(CnUnindexedDat& dat, const MayGoOn& mayGoOn) {
  const std::span<const FILE_TAIL_ITEM> items = m_verifier.Items();
  dat.lastStartMs = CnMsgSection::From(dat.dat, items.back(), 0).startClock;
  if (!dat.documentsDeleted) {
    if (!m_database.DeleteSectionsOf(dat.dat)) return Outcome::kDatabaseFailed;
    dat.documentsDeleted = true;
  }
  constexpr auto kQuiet = CnDbClient::OnRefusal::kQuiet;
  for (; dat.sectionsInserted < std::ssize(items); ++dat.sectionsInserted) {
    if (!mayGoOn()) return Outcome::kCutShort;
    const int32_t i = dat.sectionsInserted;
    if (!m_database.InsertSection(CnMsgSection::From(dat.dat, items[i], i), kQuiet)) {
      return Outcome::kDatabaseFailed;
    }
  }
  if (!EnsureHour(dat.dat)) return Outcome::kDatabaseFailed;
  CnUnmarkUnindexed(m_folders.upload, dat.dat);
  return Outcome::kDone;
}

void CnDatReindexer::DropFetchedCopy(const ZaFileInfo& dat) const {
  if (const auto path = ZaBuildFilePath(m_folders.tmp, dat)) std::ignore = platform::Delete(*path);
}

// Its documents first: a listed section that cannot be read is worse than none.
CnDatReindexer::Outcome CnDatReindexer::DeleteDocumentsAndDat(const CnUnindexedDat& dat) {
  if (!m_database.DeleteSectionsOf(dat.dat)) return Outcome::kDatabaseFailed;
  for (const std::string* folder : {&m_folders.location, &m_folders.upload}) {
    if (const auto path = ZaBuildFilePath(*folder, dat.dat)) std::ignore = platform::Delete(*path);
  }
  CnUnmarkUnindexed(m_folders.upload, dat.dat);
  return Outcome::kDone;
}

// An unanswered find says nothing: an insert could make a second overview.
bool CnDatReindexer::EnsureHour(const ZaFileInfo& dat) const {
  const ChannelHour recorded{dat.chdef, RecordedHour::Of(dat.clock)};
  const auto exists = m_database.FindOverviewDoc(recorded);
  return exists && (*exists || m_database.InsertHour(recorded, CnDbClient::OnRefusal::kQuiet));
}

}  // namespace fv
