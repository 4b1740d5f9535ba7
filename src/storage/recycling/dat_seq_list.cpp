#include "storage/recycling/dat_seq_list.h"

namespace fv {

bool DatSeqList::Contains(const ZaFileInfo& dat) const {
  const auto found = m_entries.find(dat.seq);
  return found != m_entries.end() && found->second.dat == dat;
}

bool DatSeqList::Acquire(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder) {
  const auto [position, isFirst] = m_entries.try_emplace(dat.seq, Entry{dat, mode});
  Entry& entry = position->second;
  const bool shares =
      entry.dat == dat && entry.mode == DatLockMode::kShared && mode == DatLockMode::kShared;
  if (!isFirst && !shares) return false;
  ++entry.CountOf(holder);
  return true;
}

DatSeqList::Released DatSeqList::Release(const ZaFileInfo& dat, DatHolder holder) {
  if (!Contains(dat)) return Released::kNotLocked;
  Entry& entry = m_entries.at(dat.seq);
  int64_t& count = entry.CountOf(holder);
  if (count == 0) return Released::kNotLocked;
  --count;
  if (entry.libraryCount + entry.hostCount > 0) return Released::kStillLocked;
  const bool kept = entry.kept;
  m_entries.erase(dat.seq);
  return kept ? Released::kLastOfKeptDat : Released::kLast;
}

}  // namespace fv
