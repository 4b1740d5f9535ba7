#pragma once

#include <vector>

#include "foundation/locations.h"

namespace fv {

enum class LocationUse {
  kRecording,  // excludes every other use of the folder
  kAutarky,    // only reads, so it may share a folder with other readers
};

// The storage locations that one library object or directory analyzer uses. All claims of the
// process know of each other, so that nobody writes where another reads or writes. Folders are
// compared as ZaIsIdenticalPath does. Thread-safe.
class LocationClaim {
 public:
  LocationClaim();
  LocationClaim(const LocationClaim&) = delete;
  LocationClaim& operator=(const LocationClaim&) = delete;
  ~LocationClaim();

  // Replaces the list of that use. False, with nothing changed, when the new list is empty, names a
  // folder twice, or conflicts with this claim's other list or with another claim. Of two claims
  // that race for a folder exactly one gets it.
  [[nodiscard]] bool SetLocations(LocationUse use, LocationView locations);
  void Release(LocationUse use);

  std::vector<ZaLocationInfo> Locations(LocationUse use) const;
  bool Holds(LocationUse use) const;

 private:
  // Both lists are guarded by the one mutex of all claims.
  std::vector<ZaLocationInfo> m_recording;
  std::vector<ZaLocationInfo> m_autarky;
};

}  // namespace fv
