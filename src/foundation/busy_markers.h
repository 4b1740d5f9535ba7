#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace fv {

// The kinds of disk work that may block. The watchdog's report prints the number.
enum class BusySlot : uint32_t {
  kDatWrite = 0,
  kStoreFile = 1,
  kIdxFile = 2,
  kQueryRead = 3,
  kRecycle = 5,
  kSpareCompaction = 6,
  kFreeSpace = 8,
  kIdxHeaderCheck = 9,
  kDatVerification = 10,
  kAliasFile = 11,
};

// Which disk work is under way, where and since when: how the watchdog finds a disk that hangs.
// Lock-free.
class BusyMarkers {
 public:
  class [[nodiscard]] Scope {
   public:
    Scope(std::atomic<uint64_t>& marker, int32_t location);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    std::atomic<uint64_t>& m_marker;
    const uint64_t m_value;
  };

  struct Blocked {
    BusySlot slot;
    int32_t location;
    uint32_t busyMs;
  };

  // Marks the slot busy until the scope is left.
  Scope Mark(BusySlot slot, int32_t location) {
    return {m_markers[static_cast<size_t>(slot)], location};
  }

  // The slot busy longest, if that is more than `limitMs`. The lower slot wins a tie.
  std::optional<Blocked> FindBlocked(uint32_t limitMs) const;

 private:
  static constexpr size_t kSlotCount = 12;

  // (location + 1) << 32 | start tick, in one word so that a reader never sees half of each.
  std::array<std::atomic<uint64_t>, kSlotCount> m_markers = {};
};

}  // namespace fv
