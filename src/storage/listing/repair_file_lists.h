#pragma once

#include <algorithm>
#include <span>

#include "storage/listing/file_info_array.h"

namespace fv {

// What passes between the index build, which finds broken idx files, and the recycle control,
// which posts their repair.
struct RepairFileLists {
  FileInfoArray suspects;  // found broken by the index build
  FileInfoArray handled;   // already handed to repair

  void AddHandled(std::span<const ZaFileInfo> files) {
    handled.insert(handled.end(), files.begin(), files.end());
  }

  // Whether any of the files has the seq of one already handed to repair.
  bool AnyHandled(std::span<const ZaFileInfo> files) const {
    return std::ranges::find_first_of(files, handled, {}, &ZaFileInfo::seq, &ZaFileInfo::seq) !=
           files.end();
  }
};

}  // namespace fv
