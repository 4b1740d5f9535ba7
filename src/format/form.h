#pragma once

#include <cstdint>

namespace fv {

// The two generations of the file formats. A file's form follows from the length of its name and is
// stored in its records: `extended` in a dat, the version in an idx file. Only the long form
// carries server ids.
enum class Form : uint32_t { kShort = 0, kLong = 1 };

}  // namespace fv
