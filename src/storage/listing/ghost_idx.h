#pragma once

#include <cstdint>
#include <string>

#include "foundation/notify.h"
#include "storage/listing/file_text.h"
#include "storage/listing/repair_request.h"

namespace fv {

// Hands an idx file that belongs to no day of dat files to repair, which gives it back as a spare,
// and appends it to `repairList`. A refusal is reported.
[[nodiscard]] inline bool PostGhostIdx(CZaNotify& hub, uint32_t sourceFile,
                                       RepairRequestSink& repair, const std::string& root,
                                       const ZaFileInfo& idx, FileInfoArray& repairList) {
  hub.Notify(Here(sourceFile, NotifyKind::kLogOnly), "ghost idx: %s",
             LocatedPathText(root, idx).c_str());
  repairList.push_back(idx);
  if (repair.PostRepairMsg({idx.locationID, {idx}, {}})) return true;
  hub.Notify(Here(sourceFile));
  return false;
}

}  // namespace fv
