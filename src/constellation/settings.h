#pragma once

#include <cstddef>
#include <cstdint>

namespace fv {

struct Parameters;

// The parameters of the back end, as one opening uses them. A value out of range is its default.
struct CnSettings {
  static CnSettings From(const Parameters& parameters);

  bool testMode = false;  // other names for the database, the collections and the store root
  bool verbose = false;
  int32_t clientLogLevel = 0;
  bool keepsUploadedDats = false;
  int32_t recycleCondition = 0;
  bool fileCacheEnabled = false;
  size_t fileCacheDats = 0;
  int64_t itemCacheBytes = 0;
  int64_t hostelDumpPeriodMs = 0;  // 0: never
  int32_t sectionsPerPage = 0;     // of one find
};

}  // namespace fv
