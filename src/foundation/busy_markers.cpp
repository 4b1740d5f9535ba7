#include "foundation/busy_markers.h"

#include <algorithm>

#include "platform/clock.h"

namespace fv {
namespace {

constexpr int kTickBits = 32;
constexpr uint64_t kIdle = 0;

}  // namespace

BusyMarkers::Scope::Scope(std::atomic<uint64_t>& marker, int32_t location)
    : m_marker(marker),
      m_value(uint64_t{static_cast<uint32_t>(location) + 1} << kTickBits | platform::TickMs()) {
  m_marker = m_value;
}

BusyMarkers::Scope::~Scope() {
  // Another thread may have marked the slot since, and its work may be the one that hangs.
  uint64_t expected = m_value;
  m_marker.compare_exchange_strong(expected, kIdle);
}

std::optional<BusyMarkers::Blocked> BusyMarkers::FindBlocked(uint32_t limitMs) const {
  // The clock is read after the markers, or work that has just begun would seem 49 days old.
  std::array<uint64_t, kSlotCount> markers{};
  std::ranges::copy(m_markers, markers.begin());
  const uint32_t now = platform::TickMs();

  std::optional<Blocked> longest;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    const auto locationPlusOne = static_cast<uint32_t>(markers[slot] >> kTickBits);
    if (locationPlusOne == 0) continue;
    const uint32_t busyMs = now - static_cast<uint32_t>(markers[slot]);
    if (busyMs > (longest ? longest->busyMs : limitMs)) {
      longest = {static_cast<BusySlot>(slot), static_cast<int32_t>(locationPlusOne - 1), busyMs};
    }
  }
  return longest;
}

}  // namespace fv
