#pragma once

#include <span>

#include "constellation/recycle_target.h"

namespace fv {

// Marks the channels that lose their oldest hour, given each row's retention: all that are over
// their limit and, with `recycleOn`, the longest of those without a limit. If that marks none, the
// longest of all goes, whatever its limit. A channel is never too long below 24 hours, and free
// space plays no part. Returns whether any row was marked.
bool MarkChannelsToTrim(std::span<CnChannelSpan> rows, bool recycleOn);

}  // namespace fv
