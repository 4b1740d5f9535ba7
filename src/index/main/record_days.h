#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "index/main/idx_file_set.h"

namespace fv {

// The days on which the files have items, ascending and each once, in a calendar that is
// `biasMinutes` ahead of the recorder's clock. Days before `firstDay` are left out.
std::vector<_ZATIME> ListRecordDays(IdxFileGroup files, const std::optional<_ZATIME>& firstDay,
                                    int biasMinutes);

}  // namespace fv
