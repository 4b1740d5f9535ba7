/*
 * Holds the four version numbers as constants and joins them with commas and no spaces, giving
 * "3,0,0,11".
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/text.h"

namespace fv {

inline constexpr int32_t kVersionMajor = 3;
inline constexpr int32_t kVersionMinor = 0;
inline constexpr int32_t kVersionBuild = 0;
inline constexpr int32_t kVersionRevision = 11;

inline std::string VersionText() {
  return Format("%d,%d,%d,%d", kVersionMajor, kVersionMinor, kVersionBuild, kVersionRevision);
}

}  // namespace fv
