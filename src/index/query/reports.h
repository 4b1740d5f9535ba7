// The source-file ids under which the query engine reports.
#pragma once

#include <cstdint>

#include "foundation/notify.h"

namespace fv {

inline constexpr uint32_t kItemArrayFileId = 39;
inline constexpr uint32_t kCursorFileId = 80;
inline constexpr uint32_t kReadCacheFileId = 81;
inline constexpr uint32_t kQueryFileId = 82;
inline constexpr uint32_t kQuerySectionsFileId = 83;
inline constexpr uint32_t kQueryIBlocksFileId = 84;
inline constexpr uint32_t kQueryDatsFileId = 85;

}  // namespace fv
