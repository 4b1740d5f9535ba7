/*
 * Converts the paths of storage locations and compares lists of them. Host paths are UTF-16
 * arrays, read no further than kZaMaxPath. SameLocationSets looks for each entry of one list in
 * the other, in both directions.
 */
#include "foundation/locations.h"

#include <algorithm>
#include <set>

#include "foundation/path.h"
#include "foundation/text.h"

namespace fv {
namespace {

bool IsSameLocation(const ZaLocationInfo& a, const ZaLocationInfo& b) {
  return a.groupId == b.groupId && a.recycleCondition == b.recycleCondition &&
         ZaIsSamePath260(a.path, b.path);
}

bool HoldsAll(LocationView list, LocationView wanted) {
  return std::ranges::all_of(wanted, [&](const ZaLocationInfo& one) {
    return std::ranges::any_of(list, [&](const auto& other) { return IsSameLocation(one, other); });
  });
}

}  // namespace

std::string RootPath(const ZaLocationInfo& location) {
  return PathFromHost(location.path).value_or("");
}

std::vector<std::string> RootPaths(LocationView locations) {
  std::vector<std::string> roots;
  for (const ZaLocationInfo& location : locations) roots.push_back(RootPath(location));
  return roots;
}

std::vector<ZaLocationInfo> ZaDuplicateLocationInfos(LocationView locations) {
  std::vector<ZaLocationInfo> copies(locations.begin(), locations.end());
  for (ZaLocationInfo& copy : copies) {
    // Clears what follows the terminator; a path without one is left as it is.
    std::fill(std::ranges::find(copy.path, 0), std::end(copy.path), 0);
  }
  return copies;
}

bool AreLocationPathsDistinct(LocationView a, LocationView b) {
  std::set<std::u16string> seen;
  for (const LocationView list : {a, b}) {
    for (const ZaLocationInfo& location : list) {
      std::u16string path(BoundedView(location.path, kZaMaxPath));
      // Makes "a\b" and "a/b" count as the same path. Case still matters.
      std::ranges::replace(path, u'\\', u'/');
      if (!seen.insert(std::move(path)).second) return false;
    }
  }
  // Two empty lists are not distinct.
  return !seen.empty();
}

bool ZaIsSamePath260(const ZaChar* a, const ZaChar* b) {
  const std::u16string_view first = BoundedView(a, kZaMaxPath);
  // A path that fills the whole array without a terminator equals nothing, not even itself.
  return a != nullptr && b != nullptr && first.size() < kZaMaxPath &&
         first == BoundedView(b, kZaMaxPath);
}

bool SameLocationSets(LocationView a, LocationView b) {
  // Both directions are needed: [A, B] holds all of [A, A], but not the reverse.
  return !a.empty() && a.size() == b.size() && HoldsAll(a, b) && HoldsAll(b, a);
}

}  // namespace fv
