#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>

#include "format/form.h"
#include "framevault/channel_list.h"

namespace fv {

enum class Direction { kBackward = 0, kForward = 1 };

// Names one section of a channel, and orders it among the others.
struct SectionKey {
  uint64_t datId = 0;
  int32_t sectionIdx = 0;

  auto operator<=>(const SectionKey&) const = default;
};

// Both ends are included. Dat id 0 is a real dat.
struct DatIdRange {
  uint64_t first = 0;
  uint64_t last = 0;

  bool Contains(uint64_t datId) const { return first <= datId && datId <= last; }
  bool Contains(const DatIdRange& other) const {
    return first <= other.first && other.last <= last;
  }
  bool operator==(const DatIdRange&) const = default;
};

// One recorded section, as every index describes it.
struct IdxItem {
  // The dat's sequence number in the main index; its start in milliseconds
  // since 1970 in the other two.
  uint64_t datId = 0;
  int32_t sectionIdx = 0;  // within the dat, from 0
  uint16_t locationIdx = 0;
  uint16_t entryMode = 0;      // 1 for a long-name dat, 0 for a short-name one
  uint64_t startClock = 0;     // milliseconds since 1970
  uint64_t idxSeq = 0;         // main index only: the idx file that lists the section,
  uint32_t idxPos = 0;         // and where in it
  uint32_t iblockPos = 0;      // in the dat: the first I-block
  uint32_t iblockInfoPos = 0;  // in the dat: the index block
  uint32_t iblockCount = 0;
  uint32_t duration = 0;  // milliseconds
  uint32_t frameCount = 0;
  uint32_t sectionExtra = 0;
  IndexSource source = kSourceMain;
  uint64_t datSeq = 0;
  uint64_t serverId = 0;

  SectionKey Key() const { return {datId, sectionIdx}; }
  _ZATIME Start() const { return ZaTimeFromUNIXEpoch(static_cast<int64_t>(startClock)); }
  bool HasKnownForm() const { return entryMode <= static_cast<uint16_t>(Form::kLong); }
  Form DatForm() const { return entryMode == 0 ? Form::kShort : Form::kLong; }
  bool operator==(const IdxItem&) const = default;
};
static_assert(sizeof(IdxItem) == 80);

// Where a section's span ends, in milliseconds since 1970. One without duration still covers the
// millisecond of its start.
constexpr int64_t SectionEndMs(int64_t startMs, uint32_t durationMs) {
  return startMs + std::max<int64_t>(durationMs, 1);
}

inline bool IdxItemLess(const IdxItem& a, const IdxItem& b) { return a.Key() < b.Key(); }
inline bool IdxItemSame(const IdxItem& a, const IdxItem& b) { return a.Key() == b.Key(); }

// Whether two items contradict each other: two sections of one dat that differ
// in location or layout, or one section described in two ways. Items come from
// files and databases, so this is bad input rather than a broken invariant.
bool IdxItemsClash(const IdxItem& a, const IdxItem& b);

}  // namespace fv
