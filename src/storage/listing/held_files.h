#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "storage/listing/file_info_array.h"
#include "storage/listing/file_kinds.h"

namespace fv {

// Files of one role in ascending order of seq.
using FileNameList = std::deque<ZaFileInfo>;

// Why a rename could not be mirrored. The numbers appear in reports.
enum class RoleChange { kDone = 0, kBadPair, kSourceNotHeld, kTargetHeld };

// The storage files of one location, held in memory so that set-up reads the folder only once.
class HeldFiles {
 public:
  // Takes a file in any order; Sort must follow before anything is read.
  void Append(const ZaFileInfo& file);
  void Sort();

  // Starts a pass over the given kinds. Dat files come first, then idx files, then long-named and
  // last short-named spare files; each list by ascending seq. A change ends the pass.
  void BeginFetch(FileKinds kinds);
  std::optional<ZaFileInfo> FetchNext();

  const FileNameList& ShortSpares() const { return m_shortSpares; }
  const FileNameList& LongSpares() const { return m_longSpares; }

  // The dats that the listing deleted: of the wrong size, or links. Their sections are still in
  // their days' idx files.
  void AppendDeletedDat(const ZaFileInfo& dat) { m_deletedDats.push_back(dat); }
  const FileNameList& DeletedDats() const { return m_deletedDats; }

  // Forgets the idx file with this seq; false when none is held.
  bool RemoveIdx(const ZaFileInfo& idx);

  // Mirrors a rename: of any file into a spare, of a spare into any file, or of an idx file to
  // another number. A refused change changes nothing.
  [[nodiscard]] RoleChange ChangeFileRole(const ZaFileInfo& from, const ZaFileInfo& to);

 private:
  FileNameList& ListOf(const ZaFileInfo& file);

  FileNameList m_dats;
  FileNameList m_idxFiles;
  FileNameList m_longSpares;
  FileNameList m_shortSpares;
  FileNameList m_deletedDats;

  FileKinds m_fetchKinds = kAllFiles;
  size_t m_fetched = 0;
};

}  // namespace fv
