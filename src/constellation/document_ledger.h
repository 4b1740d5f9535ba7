#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "constellation/documents.h"

namespace fv {

// Which documents of this run's dats are in the database. A dat has all of them once the database
// took one for each of its sections and the overview of its hour. Thread-safe.
class CnDocumentLedger {
 public:
  void NoteSection(const CnMsgSection& section);
  // A document of the dat will not get in during this run.
  void NoteLost(const ZaFileInfo& dat);
  // The dat is finished, but its mark could not be made: only this run knows that its documents
  // may be incomplete.
  void NoteUnmarked(const ZaFileInfo& dat);
  [[nodiscard]] bool IsUnmarked(const ZaFileInfo& dat) const;

  // An hour is known once its overview is in; until then it is pending or, when its overview was
  // given up, missing.
  void NoteHourPending(const ChannelHour& recorded);
  void NoteHourMissing(const ChannelHour& recorded);
  void NoteHourIn(const ChannelHour& recorded);
  [[nodiscard]] bool IsHourMissing(const ChannelHour& recorded) const;

  // `sections` is the number that the dat's tail lists.
  [[nodiscard]] bool HasAllDocuments(const ZaFileInfo& dat, size_t sections) const;
  // Only the next start can make the dat's documents: one was given up, its hour's overview was,
  // or its hour is no longer recorded.
  [[nodiscard]] bool IsLost(const ZaFileInfo& dat) const;
  // Its hour is no longer recorded.
  [[nodiscard]] bool IsTrimmed(const ZaFileInfo& dat) const;

  // Once nothing more is asked about the dat, so that the ledger does not grow with the footage.
  void Forget(const ZaFileInfo& dat);
  // The hours of the channel up to that one are no longer recorded.
  void ForgetUpTo(const ChannelHour& last);
  // How many dats and hours it holds.
  [[nodiscard]] size_t Size() const;

 private:
  struct DatKey {
    ChannelKey channel;
    int64_t datId;
    int64_t datSeq;

    auto operator<=>(const DatKey&) const = default;
  };
  struct DatDocuments {
    size_t sectionsIn = 0;
    bool isLost = false;
    bool isUnmarked = false;
  };
  struct HourKey {
    ChannelKey channel;
    RecordedHour hour;

    auto operator<=>(const HourKey&) const = default;
  };

  static DatKey KeyOf(const ZaFileInfo& dat);
  bool IsTrimmedLocked(const ZaFileInfo& dat) const;

  mutable std::mutex m_mutex;
  std::map<DatKey, DatDocuments> m_dats;
  std::map<HourKey, bool> m_unknownHours;  // whether the overview was given up
  std::map<ChannelKey, RecordedHour> m_forgottenUpTo;
};

// A mark in the upload folder, named after a dat, says that the dat's documents may be incomplete:
// the next start makes them anew. A dat that is still in the folder needs none.
inline constexpr const char* kUnindexedSuffix = ".unindexed";

// Makes the mark by a rename from `draftFolder`, on the same volume, so that it survives a crash.
[[nodiscard]] bool CnMarkUnindexed(const std::string& uploadFolder, const std::string& draftFolder,
                                   const ZaFileInfo& dat);
void CnUnmarkUnindexed(const std::string& uploadFolder, const ZaFileInfo& dat);
[[nodiscard]] bool CnIsMarkedUnindexed(const std::string& uploadFolder, const ZaFileInfo& dat);
// The dats so marked; empty when the folder cannot be read.
std::optional<std::vector<ZaFileInfo>> CnListUnindexed(const std::string& uploadFolder);

}  // namespace fv
