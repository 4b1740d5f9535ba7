/*
 * Keeps reader and host locks by sequence number, next to the claims that recycling holds while it
 * renames. A number is never in both sets, because Acquire and ClaimForRecycling each test the
 * other's under the one mutex. Dats freed after leaving the tables wait in a third list, which
 * TakeUnlocked empties.
 */
#include "storage/recycling/dat_seq_list.h"

#include <algorithm>
#include <utility>

namespace fv {

bool DatSeqList::Contains(const ZaFileInfo& dat) const {
  const std::lock_guard lock(m_mutex);
  return ContainsLocked(dat);
}

bool DatSeqList::ContainsLocked(const ZaFileInfo& dat) const {
  const auto found = m_entries.find(dat.seq);
  return found != m_entries.end() && found->second.dat == dat;
}

bool DatSeqList::Acquire(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder) {
  const std::lock_guard lock(m_mutex);
  if (m_claimed.contains(dat.seq)) return false;
  const auto [position, isFirst] = m_entries.try_emplace(dat.seq, Entry{dat, mode});
  Entry& entry = position->second;
  // An exclusive lock is refused beside any other, even one of the same holder. A refusal leaves
  // the existing entry and its counts as they were.
  const bool shares =
      entry.dat == dat && entry.mode == DatLockMode::kShared && mode == DatLockMode::kShared;
  if (!isFirst && !shares) return false;
  ++entry.CountOf(holder);
  return true;
}

DatSeqList::Released DatSeqList::ReleaseLocked(const ZaFileInfo& dat, DatHolder holder) {
  if (!ContainsLocked(dat)) return Released::kNotLocked;
  Entry& entry = m_entries.at(dat.seq);
  int64_t& count = entry.CountOf(holder);
  // The other holder's locks do not help: with two library locks and no host lock, a host unlock
  // gets kNotLocked and both locks remain.
  if (count == 0) return Released::kNotLocked;
  --count;
  if (entry.libraryCount + entry.hostCount > 0) return Released::kStillLocked;
  const bool kept = entry.kept;
  m_entries.erase(dat.seq);
  return kept ? Released::kLastOfKeptDat : Released::kLast;
}

void DatSeqList::KeepAsDat(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  if (const auto found = m_entries.find(dat.seq); found != m_entries.end()) {
    found->second.kept = true;
  } else {
    std::erase(m_unlocked, dat);
  }
}

DatSeqList::Claim DatSeqList::ClaimForRecycling(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  // The number is inserted only when nobody has locked it. A second claim comes back empty, so its
  // destructor cannot end the first.
  if (m_entries.contains(dat.seq) || !m_claimed.insert(dat.seq).second) return {};
  return {*this, dat.seq};
}

bool DatSeqList::IsClaimed(const ZaFileInfo& dat) const {
  const std::lock_guard lock(m_mutex);
  return m_claimed.contains(dat.seq);
}

DatSeqList::Claim::~Claim() {
  if (m_list == nullptr) return;
  // The queries' mutex is taken before the list's own and held through the notification. A waiter
  // that tests the claim under that mutex therefore cannot miss the wake-up between its test and
  // its wait.
  const std::unique_lock queries = m_list->m_queries != nullptr
                                       ? std::unique_lock(*m_list->m_queries)
                                       : std::unique_lock<std::mutex>();
  {
    const std::lock_guard lock(m_list->m_mutex);
    m_list->m_claimed.erase(m_seq);
  }
  if (m_list->m_claimsEnded != nullptr) m_list->m_claimsEnded->notify_all();
}

std::vector<ZaFileInfo> DatSeqList::TakeUnlocked() {
  const std::lock_guard lock(m_mutex);
  return std::exchange(m_unlocked, {});
}

bool DatSeqList::StaysForLastUnlock(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  if (ContainsLocked(dat)) return true;
  std::erase(m_unlocked, dat);
  return false;
}

std::vector<std::pair<ZaFileInfo, int64_t>> DatSeqList::HostLocks() const {
  const std::lock_guard lock(m_mutex);
  std::vector<std::pair<ZaFileInfo, int64_t>> locks;
  for (const auto& [seq, entry] : m_entries) {
    if (entry.hostCount > 0) locks.emplace_back(entry.dat, entry.hostCount);
  }
  return locks;
}

}  // namespace fv
