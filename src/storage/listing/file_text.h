#pragma once

// How reports name a storage file.

#include <string>

#include "format/file_name.h"
#include "foundation/text.h"

namespace fv {

// The file's path, also when it is too long to be opened.
inline std::string PathText(const std::string& root, const ZaFileInfo& file) {
  return root + "/" + ZaBuildFileName(file).value_or("");
}

// "2</mnt/disk/name>"
inline std::string LocatedPathText(const std::string& root, const ZaFileInfo& file) {
  return Format("%d<%s>", file.locationID, PathText(root, file).c_str());
}

// "ch(1 2 3) location seq"
inline std::string ChannelFileText(const ZaFileInfo& file) {
  return Format("%s %d %" PRIu64, ToString(file.chdef).c_str(), file.locationID, file.seq);
}

}  // namespace fv
