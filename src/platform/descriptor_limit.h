// How many file descriptors the process may hold open.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/system_error.h"

namespace fv::platform {

inline constexpr uint64_t kNoDescriptorLimit = UINT64_MAX;

struct DescriptorLimit {
  uint64_t soft = 0;  // in force; kNoDescriptorLimit for none
  uint64_t hard = 0;  // the most that the soft limit can be raised to without privileges
};

// Empty when the system does not say.
[[nodiscard]] std::optional<DescriptorLimit> GetDescriptorLimit();

// Must not exceed the hard limit.
Status SetDescriptorSoftLimit(uint64_t soft);

}  // namespace fv::platform
