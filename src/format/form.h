#pragma once

#include <cstdint>

namespace fv {

// Every dat, idx and spare file has this size.
inline constexpr uint32_t kStorageFileSize = 0x3000000;

// The two generations of the file formats. A file's form follows from the length of its name and is
// stored in its records: `extended` in a dat, the version in an idx file. Only the long form
// carries server ids.
enum class Form : uint32_t { kShort = 0, kLong = 1 };

}  // namespace fv
