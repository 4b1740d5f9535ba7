// Lists of storage locations as the host gives them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framevault/types.h"

namespace fv {

using LocationView = std::span<const ZaLocationInfo>;

// The location's folder as an internal path; "" when the host's text has no terminating zero.
std::string RootPath(const ZaLocationInfo& location);
std::vector<std::string> RootPaths(LocationView locations);

// A copy that holds nothing behind each path's end. A path without an end stays as it is, for
// the set-up to refuse.
std::vector<ZaLocationInfo> ZaDuplicateLocationInfos(LocationView locations);

// Whether no two locations of the lists, taken as one, have the same path. False for no location.
bool AreLocationPathsDistinct(LocationView a, LocationView b = {});

// Exact comparison, in which the two separators differ. False for a path without an end.
bool ZaIsSamePath260(const ZaChar* a, const ZaChar* b);

// Whether two lists of the same, nonzero length hold the same locations in any order.
bool SameLocationSets(LocationView a, LocationView b);

}  // namespace fv
