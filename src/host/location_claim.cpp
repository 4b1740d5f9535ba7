#include "host/location_claim.h"

#include <memory>
#include <mutex>

namespace fv {
namespace {

struct LocationClaimRegistry {
  std::mutex mutex;
  std::vector<const LocationClaim*> claims;
};

// Never destroyed: a host may destroy its library object from a static destructor of its own.
LocationClaimRegistry& Registry() {
  static auto* const registry = std::make_unique<LocationClaimRegistry>().release();
  return *registry;
}

}  // namespace

LocationClaim::LocationClaim() {
  std::lock_guard lock(Registry().mutex);
  Registry().claims.push_back(this);
}

LocationClaim::~LocationClaim() {
  std::lock_guard lock(Registry().mutex);
  std::erase(Registry().claims, this);
}

bool LocationClaim::SetLocations(LocationUse use, LocationView locations) {
  if (locations.empty()) return false;
  const bool recording = use == LocationUse::kRecording;
  std::vector<ZaLocationInfo>& replaced = recording ? m_recording : m_autarky;
  const auto conflictsWith = [&](const std::vector<ZaLocationInfo>& held) {
    return &held != &replaced && !AreLocationPathsDistinct(locations, held);
  };

  std::lock_guard lock(Registry().mutex);
  for (const LocationClaim* claim : Registry().claims) {
    if (conflictsWith(claim->m_recording)) return false;
    if (recording && conflictsWith(claim->m_autarky)) return false;
  }
  replaced = ZaDuplicateLocationInfos(locations);
  return true;
}

void LocationClaim::Release(LocationUse use) {
  std::lock_guard lock(Registry().mutex);
  (use == LocationUse::kRecording ? m_recording : m_autarky).clear();
}

std::vector<ZaLocationInfo> LocationClaim::Locations(LocationUse use) const {
  std::lock_guard lock(Registry().mutex);
  return use == LocationUse::kRecording ? m_recording : m_autarky;
}

bool LocationClaim::Holds(LocationUse use) const { return !Locations(use).empty(); }

}  // namespace fv
