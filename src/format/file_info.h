#pragma once

// What a ZaFileInfo says about its file.

#include "format/form.h"
#include "framevault/types.h"

namespace fv {

[[nodiscard]] bool IsDatFile(const ZaFileInfo& file);
[[nodiscard]] bool IsTmpFile(const ZaFileInfo& file);
[[nodiscard]] bool IsIdxFile(const ZaFileInfo& file);

// Long for a long dat or idx name and for a spare file with a 64-bit number.
[[nodiscard]] Form FormOf(const ZaFileInfo& file);

// True when both records have one name, wherever the files lie: the location takes no part.
[[nodiscard]] bool IsSameFile(const ZaFileInfo& a, const ZaFileInfo& b);

}  // namespace fv
