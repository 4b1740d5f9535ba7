#pragma once

#include "storage/listing/repair_request.h"

namespace fv {

class CZaNotify;

// The file that stands for a message that is not empty: its first dat, else its first idx file.
const ZaFileInfo& ReferenceFile(const ZaRepairMsg& message);

// Whether the message has files, and keeps all that ZaRepairMsg promises of them. Reports the first
// file that does not.
[[nodiscard]] bool CheckRepairMsg(CZaNotify& hub, const ZaRepairMsg& message);

}  // namespace fv
