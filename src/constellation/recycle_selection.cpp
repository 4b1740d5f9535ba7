/*
 * Chooses channels by setting `marked` in the caller's rows, one pass after another. The limit
 * test overwrites each mark, and the later passes only add to them.
 */
#include "constellation/recycle_selection.h"

#include <algorithm>

namespace fv {
namespace {

constexpr int32_t kAlwaysKeptHours = 24;

bool HasLimit(const CnChannelSpan& row) { return row.limitHours >= 1; }

bool AnyMarked(std::span<const CnChannelSpan> rows) {
  return std::ranges::any_of(rows, &CnChannelSpan::marked);
}

template <class Competes>
void MarkLongest(std::span<CnChannelSpan> rows, Competes competes) {
  // Starting at 24 leaves rows of 10 and 23 hours unmarked, as neither equals the longest. Rows
  // that tie, say at 30, are all marked.
  int32_t longestHours = kAlwaysKeptHours;
  for (const CnChannelSpan& row : rows) {
    if (competes(row)) longestHours = std::max(longestHours, row.retentionHours);
  }
  for (CnChannelSpan& row : rows) {
    if (competes(row) && row.retentionHours == longestHours) row.marked = true;
  }
}

}  // namespace

bool MarkChannelsToTrim(std::span<CnChannelSpan> rows, bool recycleOn) {
  for (CnChannelSpan& row : rows) row.marked = HasLimit(row) && row.retentionHours > row.limitHours;
  if (recycleOn) {
    MarkLongest(rows, [](const CnChannelSpan& row) { return !HasLimit(row); });
    // Here even a channel within its limit can lose an hour.
    if (!AnyMarked(rows)) MarkLongest(rows, [](const CnChannelSpan&) { return true; });
  }
  return AnyMarked(rows);
}

}  // namespace fv
