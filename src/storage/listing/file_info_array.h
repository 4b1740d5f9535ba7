#pragma once

#include <vector>

#include "framevault/types.h"

namespace fv {

// Whole file records, as they are handed from one component to another.
using FileInfoArray = std::vector<ZaFileInfo>;

}  // namespace fv
