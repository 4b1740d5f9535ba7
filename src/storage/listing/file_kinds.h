#pragma once

#include "framevault/types.h"

namespace fv {

// The roles of storage file that a listing is asked for.
struct FileKinds {
  constexpr bool Has(ZaFileCategory category) const {
    using enum ZaFileCategory;
    if (category == kDatShort || category == kDatLong) return dat;
    return category == kIdxShort || category == kIdxLong ? idx : spare;
  }

  bool dat = false;
  bool spare = false;
  bool idx = false;
};

inline constexpr FileKinds kDatFiles{.dat = true};
inline constexpr FileKinds kSpareFiles{.spare = true};
inline constexpr FileKinds kIdxFiles{.idx = true};
inline constexpr FileKinds kAllFiles{.dat = true, .spare = true, .idx = true};

}  // namespace fv
