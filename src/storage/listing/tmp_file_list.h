#pragma once

#include <string>

#include "storage/listing/file_info_array.h"

namespace fv {

class CZaFileHolderSet;
class CZaNotify;

// The spare files of one location while they are compacted.
class TmpFileList {
 public:
  // Gives every short-named spare file a long name, numbered directly below the long-named ones
  // if there is room, else directly above them, else in the first gap between them. The renames
  // are mirrored in `holders`; when that is null the disk is listed. After a failure the next run
  // simply carries on.
  [[nodiscard]] static bool SortAndCompact(CZaFileHolderSet* holders, CZaNotify& hub,
                                           const std::string& root, int location);

 private:
  TmpFileList(CZaFileHolderSet* holders, CZaNotify& hub, const std::string& root, int location)
      : m_holders(holders), m_hub(hub), m_root(root), m_location(location) {}

  bool List();
  void Sort();
  bool Compact();
  uint64_t NextSeq() const;
  uint64_t FirstFreeSeq() const;
  bool Mirror(const ZaFileInfo& from, const ZaFileInfo& to);
  bool Rename(const ZaFileInfo& from, const ZaFileInfo& to);
  void CheckHeldLists();

  CZaFileHolderSet* const m_holders;
  CZaNotify& m_hub;
  const std::string& m_root;
  const int m_location;
  FileInfoArray m_shortSpares;
  FileInfoArray m_longSpares;
};

}  // namespace fv
