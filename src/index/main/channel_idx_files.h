#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "foundation/busy_markers.h"
#include "index/main/idx_file_set.h"

namespace fv {

class CIdxItemArray;
struct IndexEnvironment;
struct IssuedFile;
struct ListedDat;
struct SectionInfo;

// How an idx file fared on its way into the index. A shortage says nothing about the file.
enum class Admission { kAdded, kBrokenFile, kOutOfResources };

// The idx files of one channel and all disk work on them as a whole: admitting, creating, opening,
// writing headers back, closing and giving up. Quarter arrays stay in memory also while a file is
// closed. Failures are reported before they are returned.
//
// Where `brokenFile` is given, it receives the record of a file that is found broken.
class ChannelIdxFiles {
 public:
  ChannelIdxFiles(IndexEnvironment& environment, const ChannelKey& channel)
      : m_env(environment), m_channel(channel) {}

  const IdxFileSet& Set() const { return m_set; }

  // Admits a file that was closed cleanly and has items. It stays closed.
  [[nodiscard]] Admission AddIdxFileFromDisk(const ZaFileInfo& info);
  // The same for a file that repair hands over. It may still be marked dirty, for a day that is to
  // be repaired again at the next set-up; it then keeps the mark whenever its header is written.
  [[nodiscard]] Admission AddRepairedIdxFile(const ZaFileInfo& info);

  // Starts the file for the section's day and location, after cleaning the header of the one it
  // succeeds. The new file is open, dirty and empty: append to it or give it back.
  [[nodiscard]] ZaIdxFile* CreateIdxFile(const SectionInfo& section);

  // Opens the file unless it is open, which may close another. Counts as a use of it.
  [[nodiscard]] bool Open(ZaIdxFile& file, ZaFileInfo* brokenFile = nullptr);

  // Writes back the header of each dirty file. One that fails stays dirty, for the next call.
  void FlushAll();
  // Closes the files that have not been used for a while.
  void ReleaseIdle(uint32_t nowTick);
  // Flushes and closes every file.
  void CloseAll();

  // The file leaves the set whatever the result, and becomes a spare.
  [[nodiscard]] bool GiveBack(ZaIdxFile& file);
  // The file leaves the set and stays on disk as it is.
  void Forget(uint64_t idxSeq) { m_set.Remove(idxSeq); }

  // The file stays in the set: the host learns its number, and a file of the set is marked dirty on
  // disk, so that the next set-up repairs its day whatever the host passes. Returns false, for the
  // caller to pass on.
  bool ReportBrokenFile(const ZaFileInfo& info, ZaFileInfo* brokenFile = nullptr);
  // The same after a failed transfer. Also closes the file, whose buffer may hold half a write.
  bool ReportIoFailure(ZaIdxFile& file, ZaFileInfo* brokenFile = nullptr);
  // The file stays in use, but its header stays marked dirty from now on, so that the next set-up
  // repairs its day; and the host learns its number.
  void MarkForRepair(ZaIdxFile& file);

  // Takes out of `items`, which were loaded from `file`, each dat that the storage does not hold
  // and has not let go of by the rules: renamed or removed by hand, or left out by the listing.
  // Nothing could read it. The file is marked for repair, which rebuilds the day from the dats
  // that are there; each such dat is reported once.
  void LeaveOutLostDats(ZaIdxFile& file, CIdxItemArray& items);
  // Whether the storage has lost that dat of `file`, as above; it is reported once.
  bool HasLost(const ZaIdxFile& file, uint64_t seq);

  // Hold it across each call that may block on the file's disk.
  BusyMarkers::Scope MarkBusy(const ZaFileInfo& info) const;

 private:
  enum class Origin { kFoundOnDisk, kRepaired, kJustCreated };

  Admission AddClosedIdxFile(const ZaFileInfo& info, Origin origin);
  std::vector<ZaFileInfo>::iterator FindUnadmitted(int32_t location, const _ZATIME& day) const;
  bool HasUnadmitted(int32_t location, const _ZATIME& day) const;
  std::optional<IssuedFile> ReopenUnadmitted(int32_t location, const _ZATIME& day);

  void KeepBrokenOnDisk(const ZaFileInfo& info);
  bool TellBrokenFile(const ZaFileInfo& info, ZaFileInfo* brokenFile);
  void MakeRoomForOpenFile();
  Result<ZaFilePtr> OpenHandle(const ZaFileInfo& info, ZaFileInfo* brokenFile);
  void ReportOpenFailure(const ZaFileInfo& info, SystemError error, ZaFileInfo* brokenFile);
  Admission AddIdxFile(const ZaFileInfo& info, ZaFilePtr handle, Origin origin);
  bool WriteHeader(const ZaFileInfo& info, _ZaFile& handle, const IdxFileHeader& header,
                   const IdxQuarterArray& quarters);
  bool FlushIdxFile(ZaIdxFile& file);
  void CloseIdxFile(ZaIdxFile& file);
  FileIdentity IdentityOf(const ZaFileInfo& info) const;
  // Whether `listed` says that the storage has lost the dat, or holds its number under another
  // start than `startMs`, the one that the idx file lists; it is reported the first time.
  bool IsLost(const ZaFileInfo& idx, uint64_t seq, const ListedDat& listed,
              std::optional<uint64_t> startMs = std::nullopt);

  IndexEnvironment& m_env;
  const ChannelKey m_channel;
  IdxFileSet m_set;
  std::set<uint64_t> m_reportedLostDats;
};

}  // namespace fv
