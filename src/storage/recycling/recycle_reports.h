#pragma once

#include <cstdint>

#include "foundation/notify.h"

namespace fv {

// The source-file id of the recycle control, whichever of its parts reports.
inline constexpr uint32_t kRecycleSource = 1;

}  // namespace fv
