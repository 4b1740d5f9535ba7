#pragma once

// What a ZaFileInfo says about its file.

#include <cstdint>

#include "format/form.h"
#include "framevault/types.h"

namespace fv {

// Dat and idx numbers count up from 0, one a file and a jump a start, so that no recorder comes
// near this one in its lifetime. A file numbered above it was misnamed, and numbering new files
// above it would soon run out of numbers.
inline constexpr uint64_t kHighestFileSeq = (uint64_t{1} << 63) - 1;

[[nodiscard]] bool IsDatFile(const ZaFileInfo& file);
[[nodiscard]] bool IsTmpFile(const ZaFileInfo& file);
[[nodiscard]] bool IsIdxFile(const ZaFileInfo& file);

// Long for a long dat or idx name and for a spare file with a 64-bit number.
[[nodiscard]] Form FormOf(const ZaFileInfo& file);

// True when both records have one name, wherever the files lie: the location takes no part.
[[nodiscard]] bool IsSameFile(const ZaFileInfo& a, const ZaFileInfo& b);

}  // namespace fv
