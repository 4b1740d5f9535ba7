#pragma once

#include <cstdint>

// The source-file ids under which start-up repair reports.
namespace fv::repair_source {

inline constexpr uint32_t kControl = 69;
inline constexpr uint32_t kWorker = 70;
inline constexpr uint32_t kIdxRequest = 72;
inline constexpr uint32_t kIdxRepairer = 73;
inline constexpr uint32_t kIdxBuilder = 74;

}  // namespace fv::repair_source
