#pragma once

#include <variant>
#include <vector>

#include "framevault/types.h"
#include "recording/sinks.h"
#include "storage/recycling/recycle_peers.h"

namespace fv {

// Idx files of one channel that repair has kept or rebuilt. They are closed and clean.
struct ReturnedIdxFiles {
  std::vector<ZaFileInfo> files;  // at least one
};

// A change of the main index. It owns what it carries.
using IdxModifyMsg = std::variant<WrittenSection, DatRemoval, ReturnedIdxFiles>;

}  // namespace fv
