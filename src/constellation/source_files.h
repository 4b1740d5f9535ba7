#pragma once

#include <cstdint>

// The source-file ids that the back end's reports carry.
namespace fv::cn_source {

inline constexpr uint32_t kController = 44;
inline constexpr uint32_t kDatabase = 45;
inline constexpr uint32_t kIndex = 46;
inline constexpr uint32_t kIndexArray = 47;
inline constexpr uint32_t kItemLoader = 48;
inline constexpr uint32_t kFileCache = 49;
inline constexpr uint32_t kFinalize = 50;
inline constexpr uint32_t kRecycle = 51;
inline constexpr uint32_t kStartupRepair = 52;
inline constexpr uint32_t kDatFinder = 54;

}  // namespace fv::cn_source
