#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framevault/types.h"
#include "storage/listing/file_kinds.h"

namespace fv {

struct FolderFile {
  // Named and sized as a dat is.
  bool IsWholeDat() const;

  std::string name;
  std::string path;
  uint64_t size = 0;
  std::optional<ZaFileInfo> dat;  // what the name says, when it is a dat's
};

// The storage files of one of the back end's folders, by name, which puts dats oldest first. Empty
// when the folder cannot be read to its end or a path does not fit.
std::optional<std::vector<FolderFile>> ListFolder(const std::string& folder, FileKinds kinds);

}  // namespace fv
