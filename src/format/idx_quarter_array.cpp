/*
 * Keeps an index of a day's items by quarter of an hour, each slot with the position of its first
 * item and its range of times and dats. AddItem grows it in order of time, and Verify checks the
 * whole against the dat range of the file. The queries then find slots, times and positions
 * without reading the item records. They trust the slots as they stand, so an array read from a
 * file should pass Verify first.
 */
#include "format/idx_quarter_array.h"

#include <algorithm>
#include <cinttypes>
#include <span>

#include "format/idx_header.h"
#include "foundation/buffered_file.h"
#include "foundation/check.h"
#include "foundation/notify.h"

namespace fv {
namespace {

static_assert(sizeof(IdxQuarterArray) == kIdxQuarterArraySize);

constexpr int kSourceFileId = 9;
constexpr int kSlotsPerHour = 4;
constexpr int kMinutesPerSlot = 15;

bool HoldsItems(const IdxQuarterSlot& slot) { return slot.count > 0; }

// Stricter than holding no items: a slot with a count of 0 but a leftover position or offset is
// neither blank nor in use.
bool IsBlank(const IdxQuarterSlot& slot) { return slot == IdxQuarterSlot{}; }

bool IsOrdered(const IdxQuarterSlot& slot) {
  return slot.firstOffsetMs <= slot.lastOffsetMs && slot.minDatSeq <= slot.maxDatSeq;
}

bool IsConsistent(std::span<const IdxQuarterSlot> slots, Form version, uint64_t oldestDatSeq,
                  uint64_t newestDatSeq) {
  // Dats must not go back from one used slot to the next, though neighbours may share one. With a
  // range of 3 to 8, slots of 3 to 5 and 5 to 8 pass, while 3 to 5 and 4 to 8 fail.
  if (oldestDatSeq > newestDatSeq) return false;
  const IdxQuarterSlot* previous = nullptr;
  for (const IdxQuarterSlot& slot : slots) {
    if (!slot.IsValid(version)) return false;
    if (!HoldsItems(slot)) continue;
    const bool follows =
        previous ? slot.minDatSeq >= previous->maxDatSeq && slot.position > previous->position
                 : slot.minDatSeq == oldestDatSeq;
    if (!follows) return false;
    previous = &slot;
  }
  // An array without items fits any ordered range.
  return !previous || previous->maxDatSeq == newestDatSeq;
}

}  // namespace

bool IdxQuarterSlot::IsValid(Form version) const {
  if (!HoldsItems(*this)) return IsBlank(*this);
  return position >= IdxItemsPos(version) && position <= kStorageFileSize &&
         lastOffsetMs < kQuarterSlotMs && IsOrdered(*this);
}

bool IdxQuarterArray::AddItem(const _ZATIME& start, uint64_t datSeq, uint32_t position) {
  if (!ZaTimeIsValidTime(start)) return false;
  // A start at 10:20:05.250 is 37,205,250 ms into the day; with slots of 900,000 ms that gives
  // slot 41, from 10:15, and an offset of 305,250 ms.
  const auto msOfDay = static_cast<uint32_t>(ZaTimeDiff64(ZaTimeGetPureDate(start), start));
  const uint32_t index = msOfDay / kQuarterSlotMs;
  const uint32_t offsetMs = msOfDay % kQuarterSlotMs;
  // Items come in order of time, so one in a later slot means that this one is late. For the last
  // slot the span is empty.
  if (std::ranges::any_of(std::span(slots).subspan(index + 1), HoldsItems)) return false;

  IdxQuarterSlot& slot = slots[index];
  // A blank slot passes, as its offsets and dat numbers are 0. Dats are compared within this slot;
  // the order across slots is left to Verify.
  if (!IsOrdered(slot) || offsetMs < slot.lastOffsetMs || datSeq < slot.maxDatSeq) return false;
  if (HoldsItems(slot)) {
    if (slot.position == 0 || slot.count == INT32_MAX) return false;
  } else {
    // Catches a negative count and leftovers in an unused slot, which the assignment would
    // otherwise wipe out unnoticed.
    if (!IsBlank(slot)) return false;
    // Position, first offset and lowest dat are set by the slot's first item and stay; the lines
    // below move with each item. Every check lies before this point, so a refused item changes
    // nothing.
    slot = {.position = position, .firstOffsetMs = offsetMs, .minDatSeq = datSeq};
  }
  ++slot.count;
  slot.lastOffsetMs = offsetMs;
  slot.maxDatSeq = datSeq;
  return true;
}

bool IdxQuarterArray::Verify(Form version, uint64_t oldestDatSeq, uint64_t newestDatSeq,
                             CZaNotify* hub) const {
  if (IsConsistent(slots, version, oldestDatSeq, newestDatSeq)) return true;
  // Without a hub the result is the same, just not reported.
  if (hub) {
    hub->Notify(Here(kSourceFileId, NotifyKind::kReport),
                "oldest_dat_seq = %" PRIu64 " newest_dat_seq = %" PRIu64 " bMatchDatSeq = 1",
                oldestDatSeq, newestDatSeq);
    Dump(*hub);
  }
  return false;
}

std::optional<SlotRange> IdxQuarterArray::FindSlotRange(uint64_t lowDatSeq,
                                                        uint64_t highDatSeq) const {
  if (lowDatSeq > highDatSeq) return std::nullopt;
  std::optional<SlotRange> range;
  for (int i = 0; i < kQuarterSlotCount; ++i) {
    const IdxQuarterSlot& slot = slots[i];
    if (HoldsItems(slot) && slot.maxDatSeq >= lowDatSeq && slot.minDatSeq <= highDatSeq) {
      // Keeps the first match and moves the end, so slots between may hold nothing that fits. For
      // dats 5 to 7, slot 10 with 3 to 5 and slot 12 with 6 to 9 give 10 to 12, even if 11 is
      // blank.
      range = SlotRange{range ? range->first : i, i};
    }
  }
  return range;
}

std::optional<_ZATIME> IdxQuarterArray::LatestTime(const _ZATIME& day) const {
  for (int i = kQuarterSlotCount - 1; i >= 0; --i) {
    if (HoldsItems(slots[i])) {
      // Widened to 64 bits before the multiplication; `day` should be a pure date, as the offset
      // counts from midnight.
      return ZaTimeAddSpan64(day, uint64_t{kQuarterSlotMs} * i + slots[i].lastOffsetMs);
    }
  }
  return std::nullopt;
}

uint32_t IdxQuarterArray::FirstItemPos(Form version) const {
  // Stops at the first slot that is not blank, so a damaged slot there gives kNoItemPos instead of
  // the position of a later one.
  const auto first = std::ranges::find_if_not(slots, IsBlank);
  if (first == slots.end() || !HoldsItems(*first) || first->position < IdxItemsPos(version)) {
    return kNoItemPos;
  }
  return first->position;
}

uint32_t IdxQuarterArray::TotalItems() const {
  uint32_t total = 0;
  for (const IdxQuarterSlot& slot : slots) total += static_cast<uint32_t>(slot.count);
  return total;
}

bool IdxQuarterArray::IsRangeEmpty(int first, int count) const {
  // Subtracting avoids the overflow that first + count could have.
  FV_CHECK(first >= 0 && count > 0 && count <= kQuarterSlotCount - first);
  return std::ranges::none_of(std::span(slots).subspan(first, count), HoldsItems);
}

bool IdxQuarterArray::IsFirstSlot(int slot) const {
  FV_CHECK(slot >= 0 && slot < kQuarterSlotCount);
  const IdxQuarterSlot& candidate = slots[slot];
  // Slots before this one must be blank, not merely without items, so leftovers there make the
  // answer false.
  return std::ranges::all_of(std::span(slots).first(slot), IsBlank) && HoldsItems(candidate) &&
         candidate.position != 0 && IsOrdered(candidate);
}

void IdxQuarterArray::Dump(CZaNotify& hub) const {
  for (int i = 0; i < kQuarterSlotCount; ++i) {
    const IdxQuarterSlot& slot = slots[i];
    // The label is the slot's start: slot 41 prints as 1015.
    hub.Notify(Here(kSourceFileId, NotifyKind::kLogOnly),
               "[%02d%02d]: %d %" PRIu64 " %" PRIu64 " %u %u %u", i / kSlotsPerHour,
               i % kSlotsPerHour * kMinutesPerSlot, slot.count, slot.minDatSeq, slot.maxDatSeq,
               slot.position, slot.firstOffsetMs, slot.lastOffsetMs);
  }
}

}  // namespace fv
