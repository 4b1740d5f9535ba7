#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "format/form.h"
#include "foundation/time.h"

namespace fv {

class CZaNotify;

inline constexpr int kQuarterSlotCount = 96;
inline constexpr uint32_t kQuarterSlotMs = kMsPerQuarter;

// The items that start in one quarter hour; their records are contiguous. All zero when empty.
struct IdxQuarterSlot {
  // Whether the slot makes sense by itself.
  [[nodiscard]] bool IsValid(Form version) const;

  int32_t count = 0;
  uint32_t position = 0;       // of the first item's record
  uint32_t firstOffsetMs = 0;  // from the start of the quarter
  uint32_t lastOffsetMs = 0;
  uint64_t minDatSeq = 0;
  uint64_t maxDatSeq = 0;

  bool operator==(const IdxQuarterSlot&) const = default;
};
static_assert(sizeof(IdxQuarterSlot) == 32);

// Both ends included.
struct SlotRange {
  int first = 0;
  int last = 0;

  bool operator==(const SlotRange&) const = default;
};

// An idx file's table of contents, by quarter hour of its day. No contents make an operation abort,
// but the answers mean something only for an array that passes Verify.
struct IdxQuarterArray {
  static constexpr uint32_t kNoItemPos = 0xFFFFFFFF;

  // Enters the item whose record is at `position`. Refuses, changing nothing, a time or a dat
  // sequence number that goes back within its slot, a slot before the last one in use, and an
  // invalid time of day.
  [[nodiscard]] bool AddItem(const _ZATIME& start, uint64_t datSeq, uint32_t position);

  // True when the slots are well-formed, in order, and span exactly the given dat range. Otherwise
  // the array is dumped to the hub, if there is one.
  [[nodiscard]] bool Verify(Form version, uint64_t oldestDatSeq, uint64_t newestDatSeq,
                            CZaNotify* hub = nullptr) const;

  // The first and the last slot with items whose dat range meets [lowDatSeq, highDatSeq].
  [[nodiscard]] std::optional<SlotRange> FindSlotRange(uint64_t lowDatSeq,
                                                       uint64_t highDatSeq) const;

  // The start time of the last item, given the file's day.
  [[nodiscard]] std::optional<_ZATIME> LatestTime(const _ZATIME& day) const;

  // kNoItemPos when there is no item, or the slots up to the first one in use are malformed.
  [[nodiscard]] uint32_t FirstItemPos(Form version) const;

  [[nodiscard]] uint32_t TotalItems() const;

  // The range must lie within the day and hold at least one slot.
  [[nodiscard]] bool IsRangeEmpty(int first, int count) const;

  // True when the slot holds the file's first item.
  [[nodiscard]] bool IsFirstSlot(int slot) const;

  // Logs one line per slot.
  void Dump(CZaNotify& hub) const;

  std::array<IdxQuarterSlot, kQuarterSlotCount> slots{};
};
static_assert(sizeof(IdxQuarterArray) == 3072);

}  // namespace fv
