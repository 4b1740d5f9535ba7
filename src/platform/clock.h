#pragma once

#include <cstdint>

#include "framevault/time.h"

namespace fv::platform {

// Monotonic milliseconds. The count wraps, so compare two ticks only by subtracting them.
uint32_t TickMs();

// What the machine's wall clock shows.
_ZATIME LocalTime();

}  // namespace fv::platform
