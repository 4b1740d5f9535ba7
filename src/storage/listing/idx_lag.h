#pragma once

#include <string>

#include "framevault/types.h"

namespace fv {

// Whether the clean header of a day's last idx file ends before the day's newest dat does. Headers
// are flushed only now and then, so a crash can leave one behind although every dat was closed.
// False also when either file is broken or cannot be read, which other checks find.
[[nodiscard]] bool IdxLagsBehind(const std::string& root, const ZaFileInfo& idx,
                                 const ZaFileInfo& dat);

}  // namespace fv
