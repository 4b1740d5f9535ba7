/*
 * Translates the raw parameters into the units and ranges that the back end works with. One flag
 * word is split into switches and a log level, bounded values fall back to defaults, and sizes and
 * periods are converted. It only computes, so the result depends on nothing but the parameters.
 */
#include "constellation/settings.h"

#include <algorithm>

#include "constellation/section_message.h"
#include "foundation/buffered_file.h"
#include "foundation/time.h"
#include "host/parameters.h"

namespace fv {
namespace {

// For example, flags of 45 (binary 101101) give test mode, not verbose, log level 3 and kept
// uploads.
constexpr int32_t kTestModeFlag = 1 << 0;
constexpr int32_t kVerboseFlag = 1 << 1;
constexpr int32_t kLogLevelShift = 2;
constexpr int32_t kLogLevelMask = 3;
constexpr int32_t kKeepUploadedFlag = 1 << 5;

struct Bounded {
  int32_t min;
  int32_t max;
  int32_t otherwise;

  // Replaces rather than clamps: a recycle condition of 99 becomes 11, not 98.
  constexpr int32_t Accept(int32_t value) const {
    return value >= min && value <= max ? value : otherwise;
  }
};

constexpr Bounded kRecycleCondition{.min = 10, .max = 98, .otherwise = 11};
constexpr Bounded kFileCacheMb{.min = 768, .max = 98304, .otherwise = 12288};

}  // namespace

CnSettings CnSettings::From(const Parameters& parameters) {
  const int32_t flags = parameters.ConstellationCtrlFlags;
  // Only a negative size turns the file cache off; 0 to 767 selects the default of 12288.
  const int32_t fileCacheMb = parameters.ConstellationFileCacheSize_MB;
  return {
      .testMode = (flags & kTestModeFlag) != 0,
      .verbose = (flags & kVerboseFlag) != 0,
      .clientLogLevel = (flags >> kLogLevelShift) & kLogLevelMask,
      .keepsUploadedDats = (flags & kKeepUploadedFlag) != 0,
      .recycleCondition = kRecycleCondition.Accept(parameters.ConstellationRecycleCondition),
      .fileCacheEnabled = fileCacheMb >= 0,
      .fileCacheDats = kFileCacheMb.Accept(fileCacheMb) * kMiB / kStorageFileSize,
      .itemCacheBytes = parameters.CacheHostelSize * int64_t{kMiB},
      .hostelDumpPeriodMs = std::max(parameters.CacheHostelDumpPeriod, 0) * kMsPerMinute,
      .sectionsPerPage = std::max(parameters.ChunkAllocSize / int32_t{sizeof(CnMsgSection)}, 1),
  };
}

}  // namespace fv
