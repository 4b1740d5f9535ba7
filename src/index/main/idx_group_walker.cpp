/*
 * Loads a dat by splitting the files into groups, reading the dat's own group, then further groups
 * in the asked direction while the item count is below the capacity, and merging the result into
 * the destination. Each file that is read fills an array of its own in the walker, and the search
 * for the dat and the merge work on those arrays. A file that cannot deliver its whole range
 * yields a cut, after which the arrays of its group are trimmed to match and no further group is
 * read.
 */
#include "index/main/idx_group_walker.h"

#include <algorithm>

#include "index/main/channel_idx_files.h"
#include "index/main/index_environment.h"
#include "index/main/reports.h"

namespace fv {

using enum Direction;

bool IdxGroupWalker::Load(uint64_t datId, Direction direction, CIdxItemArray& dest) {
  dest.Reset();
  AssignGroups();
  m_env.hub.Notify(Here(kChannelIndexFileId, NotifyKind::kLogOnly, LogLevel::kDetail),
                   "%s: VerifyGroup okay", ToString(dest.Channel()).c_str());
  // The first group that does not end before the dat. With groups 1 to 9 and 12 to 15, dat 10
  // finds the second, which does not contain it.
  const auto group =
      std::ranges::partition_point(m_groups, [&](const Group& g) { return g.dats.last < datId; });
  if (group == m_groups.end() || !group->dats.Contains(datId)) return true;

  const DatIdRange range = direction == kForward ? DatIdRange{datId, group->dats.last}
                                                 : DatIdRange{group->dats.first, datId};
  const Loaded loaded = LoadGroupItems(*group, range, direction, dest.Channel());
  // Dat numbers are shared by all channels, so most numbers within a file's range are not in it.
  if (loaded != Loaded::kFailed && !HasDat(datId)) return true;

  // After a cut the arrays stop inside this group, and items of a neighbour would leave a hole, so
  // only a whole load goes on.
  if (loaded == Loaded::kFailed ||
      (loaded == Loaded::kWhole && !LoadNeighbours(group - m_groups.begin(), direction, dest))) {
    return FailChannel(m_env.hub, Here(kChannelIndexFileId), dest.Channel());
  }
  return Merge(*group, datId, direction, dest);
}

// A group ends where every dat so far is older than every dat still to come.
void IdxGroupWalker::AssignGroups() {
  std::vector<uint64_t> oldestFrom(m_files.size() + 1, UINT64_MAX);
  for (size_t i = m_files.size(); i-- > 0;) {
    // The oldest dat from file i onwards. Files with dats 1 to 5, 4 to 9 and 10 to 12 give 1, 4
    // and 10: after the first file the newest dat, 5, reaches 4, so the group goes on; after the
    // second, 9 is below 10 and the group 1 to 9 closes.
    oldestFrom[i] = std::min(oldestFrom[i + 1], m_files[i]->m_minDatSeq);
  }
  size_t start = 0;
  uint64_t newest = 0;
  for (size_t end = 1; end <= m_files.size(); ++end) {
    ZaIdxFile& file = *m_files[end - 1];
    file.m_idx_group = static_cast<int32_t>(m_groups.size());
    newest = std::max(newest, file.m_maxDatSeq);
    if (end < m_files.size() && newest >= oldestFrom[end]) continue;
    // All later files start beyond this group's newest dat, so the minimum over the remaining
    // files is also the group's own.
    m_groups.push_back({m_files.subspan(start, end - start), {oldestFrom[start], newest}});
    start = end;
  }
}

bool IdxGroupWalker::LoadNeighbours(size_t groupIndex, Direction direction,
                                    const CIdxItemArray& dest) {
  const size_t lastIndex = direction == kForward ? m_groups.size() - 1 : 0;
  const int64_t capacity = dest.Storage().Capacity();
  while (groupIndex != lastIndex && m_itemCount < capacity) {
    const Group& group = m_groups[direction == kForward ? ++groupIndex : --groupIndex];
    const DatIdRange range = Budget(group, direction, capacity - m_itemCount);
    const Loaded loaded = LoadGroupItems(group, range, direction, dest.Channel());
    if (loaded == Loaded::kFailed) return false;
    // The next group adjoins these items only if this one was read to its far end.
    if (loaded == Loaded::kCut || range != group.dats) break;
  }
  return true;
}

// The group's dats that should fit `room` items, going by the same slot of all its files at once.
// Only an estimate: slots are in time order, and after a clock step that is not the dats' order.
// One slot is always taken, or a query could never step into a crowded group.
DatIdRange IdxGroupWalker::Budget(const Group& group, Direction direction, int64_t room) {
  std::optional<DatIdRange> fitting;
  for (int step = 0; step < kQuarterSlotCount; ++step) {
    const int slotIndex = direction == kForward ? step : kQuarterSlotCount - 1 - step;
    DatIdRange dats{UINT64_MAX, 0};
    for (const ZaIdxFile* file : group.files) {
      const IdxQuarterSlot& slot = file->m_quarter_array->slots[slotIndex];
      if (slot.count == 0) continue;
      room -= slot.count;
      dats = {std::min(dats.first, slot.minDatSeq), std::max(dats.last, slot.maxDatSeq)};
    }
    // With room for 100 items and slots of 60, 30 and 20, the third takes the room to -10, and the
    // range of the first two is returned. If the first slot alone holds 150, nothing fits yet, so
    // it is taken all the same.
    if (room < 0 && fitting) return *fitting;
    if (dats.first > dats.last) continue;
    fitting = direction == kForward ? DatIdRange{group.dats.first, dats.last}
                                    : DatIdRange{dats.first, group.dats.last};
  }
  return group.dats;
}

IdxGroupWalker::Loaded IdxGroupWalker::LoadGroupItems(const Group& group, DatIdRange range,
                                                      Direction direction,
                                                      const ChannelKey& channel) {
  const size_t firstArray = m_loaded.size();
  std::optional<uint64_t> cut;
  for (ZaIdxFile* file : group.files) {
    if (file->m_maxDatSeq < range.first || file->m_minDatSeq > range.last) continue;
    if (!LoadFile(*file, range, direction, m_loaded.emplace_back(m_env.itemStorage, channel),
                  cut)) {
      FailChannel(m_env.hub, Here(kChannelIndexFileId), channel);
      return Loaded::kFailed;
    }
  }
  // Beyond the dat at which one file stopped, what the others gave would have holes.
  for (size_t i = firstArray; i < m_loaded.size(); ++i) {
    if (cut && direction == kForward) m_loaded[i].RemoveTailFrom(*cut);
    if (cut && direction == kBackward) m_loaded[i].RemoveHeadUpTo(*cut);
    m_itemCount += m_loaded[i].Count();
  }
  return cut ? Loaded::kCut : Loaded::kWhole;
}

bool IdxGroupWalker::LoadFile(ZaIdxFile& file, DatIdRange range, Direction direction,
                              CIdxItemArray& items, std::optional<uint64_t>& cut) {
  if (!m_owner.Open(file, m_brokenFile)) return false;
  const auto busy = m_owner.MarkBusy(file.m_info);
  const ItemLoad load = file.LoadItems(range, direction, items, m_env.hub);
  m_env.ioCounter.AddRead(load.bytesRead);
  if (load.outcome == ItemLoad::Outcome::kBrokenFile) {
    return m_owner.ReportBrokenFile(file.m_info, m_brokenFile);
  }
  if (load.outcome == ItemLoad::Outcome::kLoaded && m_lostDats == LostDats::kLeaveOut) {
    m_owner.LeaveOutLostDats(file, items);
  }
  // The cut nearest to the start of the load wins: going forward, cuts at dats 8 and 6 leave 6.
  if (load.boundary &&
      (!cut || (direction == kForward ? *load.boundary < *cut : *load.boundary > *cut))) {
    cut = load.boundary;
  }
  return load.outcome == ItemLoad::Outcome::kLoaded;
}

bool IdxGroupWalker::HasDat(uint64_t datId) const {
  return std::ranges::any_of(m_loaded, [&](const CIdxItemArray& items) {
    // If the dat is listed, the item just before the end is one of its own; otherwise that item
    // belongs to another dat, or there is none.
    const int32_t end = items.EndOfKey(datId);
    return end > 0 && items.ItemAt(end - 1).datId == datId;
  });
}

bool IdxGroupWalker::Merge(const Group& firstGroup, uint64_t datId, Direction direction,
                           CIdxItemArray& dest) {
  std::vector<const CIdxItemArray*> sources;
  for (const CIdxItemArray& items : m_loaded) sources.push_back(&items);
  if (dest.Merge(sources, direction, datId)) return true;
  dest.Reset();
  FailChannel(m_env.hub, Here(kChannelIndexFileId), dest.Channel());
  // A merge also fails for want of memory, which is no reason to have a day rebuilt.
  if (FilesAgree()) return false;
  DumpGroup(firstGroup, dest.Channel());
  return m_owner.ReportBrokenFile(firstGroup.files.front()->m_info, m_brokenFile);
}

// Whether the loaded items, taken together, list each of their dats' sections exactly once.
bool IdxGroupWalker::FilesAgree() const {
  std::vector<IdxItem> all;
  for (const CIdxItemArray& items : m_loaded) {
    for (int32_t i = 0; i < items.Count(); ++i) all.push_back(items.ItemAt(i));
  }
  std::ranges::sort(all, IdxItemLess);
  const auto isBreak = [](const IdxItem& a, const IdxItem& b) {
    return !IsNextSection(a.Key(), b.Key()) || IdxItemsClash(a, b);
  };
  // There is at least one item, since a merge is tried only after the dat was found. The first
  // item has no predecessor to be compared with, so its section number is checked apart; a section
  // listed twice or left out shows as a break between two neighbours.
  return all.front().sectionIdx == 0 && std::ranges::adjacent_find(all, isBreak) == all.end();
}

void IdxGroupWalker::DumpGroup(const Group& group, const ChannelKey& channel) const {
  const ReportSite site = Here(kChannelIndexFileId, NotifyKind::kLogOnly);
  m_env.hub.Notify(site, "%s, groups:", ToString(channel).c_str());
  // The group's files are a stretch of the walker's own, so the distance between the two starts is
  // the position of the group's first file.
  auto index = static_cast<int>(group.files.data() - m_files.data());
  for (const ZaIdxFile* file : group.files) {
    m_env.hub.Notify(site, "(%d) %d %" PRIu64 " %" PRIu64, index++, file->m_idx_group,
                     file->m_minDatSeq, file->m_maxDatSeq);
    file->Dump(m_env.hub);
  }
}

}  // namespace fv
