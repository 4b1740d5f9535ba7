// A day's need of repair must outlast the process. The unclosed dat that gave it away is not
// enough: a set-up looks only at a channel's newest dats, and recording soon buries it. So the
// day's idx files are marked dirty before recording begins, and only a complete repair clears the
// mark. A set-up that finds a dirty idx file has its day rebuilt.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "format/idx_header.h"
#include "platform/system_error.h"
#include "storage/listing/repair_request.h"

namespace fv {

struct RepairJob {
  ZaRepairMsg files;
  std::set<uint64_t> markedIdxSeqs;  // the idx files that were clean until they got the mark
};

// Marks every idx file of a job that has dats, passing over those that are beyond use. May be
// repeated. Gives the last error that left a file unmarked.
Status MarkIdxFiles(const std::string& root, RepairJob& job);

// Marks the file again, for a day that a repair has left unfinished.
Status KeepIdxMark(const std::string& root, const ZaFileInfo& idx);

// Whether an error of ZaFileOpenDat will be the same at the next start: there is no such file, or
// it has the wrong size.
constexpr bool IsBeyondUse(SystemError openError) {
  return openError == SystemError::kNone || openError == SystemError::kFileNotFound;
}

}  // namespace fv
