/*
 * Keeps three views of a channel's idx files in step: a map by sequence number that owns the
 * records, and two kinds of list, one of all files and one per location, that hold bare pointers
 * in ascending order of sequence number.
 */
#include "index/main/idx_file_set.h"

#include <algorithm>

#include "index/main/reports.h"

namespace fv {
namespace {

void MakeRoomForOne(std::vector<ZaIdxFile*>& group) {
  // Doubling keeps repeated inserts cheap, and the extra one lets an empty list grow: the room
  // asked for is 1, then 3, then 7. With it in place, inserting a pointer need not allocate and so
  // cannot throw.
  if (group.size() == group.capacity()) group.reserve(2 * group.size() + 1);
}

void InsertInOrder(std::vector<ZaIdxFile*>& group, ZaIdxFile* file) {
  const auto isOlder = [&](const ZaIdxFile* other) { return other->m_info.seq < file->m_info.seq; };
  group.insert(std::partition_point(group.begin(), group.end(), isOlder), file);
}

}  // namespace

DatIdRange DatRangeOf(IdxFileGroup files) {
  DatIdRange range = files.front()->DatRange();
  for (const ZaIdxFile* file : files) {
    range.first = std::min(range.first, file->m_minDatSeq);
    range.last = std::max(range.last, file->m_maxDatSeq);
  }
  return range;
}

ZaIdxFile* IdxFileSet::Insert(PoolPtr<ZaIdxFile> file, CZaNotify& hub) {
  ZaIdxFile* const record = file.get();
  const ZaFileInfo& info = record->m_info;
  if (m_records.contains(info.seq)) {
    hub.Notify(Here(kIdxFileSetFileId), "%s %" PRIu64 " %d", ToString(info.chdef).c_str(), info.seq,
               info.locationID);
    return nullptr;
  }
  // Whatever can throw comes first: a file is in every list or in none.
  std::vector<ZaIdxFile*>& group = m_groups[info.locationID];
  MakeRoomForOne(group);
  MakeRoomForOne(m_primary);
  m_records.emplace(info.seq, std::move(file));
  InsertInOrder(group, record);
  InsertInOrder(m_primary, record);
  return record;
}

void IdxFileSet::Remove(uint64_t idxSeq) {
  ZaIdxFile* const file = Find(idxSeq);
  if (file == nullptr) return;
  // The lists let go of the pointer first: the location is read from the record, which leaves the
  // set with its map entry.
  std::erase(m_primary, file);
  std::erase(m_groups.at(file->m_info.locationID), file);
  m_records.erase(idxSeq);
}

ZaIdxFile* IdxFileSet::Find(uint64_t idxSeq) const {
  const auto found = m_records.find(idxSeq);
  return found != m_records.end() ? found->second.get() : nullptr;
}

IdxFileGroup IdxFileSet::GetGroup(int32_t location) const {
  const auto found = m_groups.find(location);
  return found != m_groups.end() ? IdxFileGroup(found->second) : IdxFileGroup();
}

}  // namespace fv
