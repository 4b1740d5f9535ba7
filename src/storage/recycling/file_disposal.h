#pragma once

#include <optional>
#include <string>

#include "storage/recycling/recycle_state.h"

namespace fv {

// The ways in which a file leaves its role, as CRecycleCtrl describes them. All but a move end in
// the location's spare list, so the file's 48 MiB stay allocated.
class FileDisposal {
 public:
  explicit FileDisposal(RecycleState& state) : m_state(state) {}

  bool DisposeFile(const ZaFileInfo& file, ZaFilePtr handle);
  bool MoveDatFile(const ZaFileInfo& dat, const std::string& folder);
  std::optional<int> RecycleExpired(const _ZATIME& now, int maximum);

  // Does nothing while the dat is in the tables or locked.
  void DatToSpare(const ZaFileInfo& dat);

 private:
  void ToSpareOrDelete(const ZaFileInfo& file, const char* role);
  SystemError RenameToSpare(const ZaFileInfo& file, const ZaFileInfo& spare);
  bool TransferDat(const ZaFileInfo& dat, const std::string& folder);
  bool Expire(const ZaFileInfo& dat);

  RecycleState& m_state;
};

}  // namespace fv
