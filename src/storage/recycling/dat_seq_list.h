#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "framevault/types.h"
#include "storage/recycling/dat_lock.h"

namespace fv {

// Who took a lock. The host counts its own locks and may unlock a dat that it never locked, so its
// count is kept apart from the library's readers, whose locks are tokens.
enum class DatHolder { kLibrary, kHost };

// The dats that are locked against recycling. A record is one of them only when all of it matches,
// since a host can name a file that merely shares the number. Thread-safe: readers lock and unlock
// while recycling works, and its lock is the innermost of the recycle control's.
class DatSeqList {
 public:
  enum class Released {
    kNotLocked,  // by that holder
    kStillLocked,
    kLast,
    kLastOfKeptDat,  // see KeepAsDat
  };

  // Whether a reader, repair or the host holds the dat; recycling's own claim does not count.
  bool Contains(const ZaFileInfo& dat) const;

  // Only shared locks go together, and none goes with a claim.
  [[nodiscard]] bool Acquire(const ZaFileInfo& dat, DatLockMode mode, DatHolder holder);
  // At the last lock, a dat that `hasLeftTables()` says has left the tables waits among the
  // unlocked to become a spare, in the same step: so recycling, which asks StaysForLastUnlock,
  // finds it either still locked or there.
  template <class HasLeftTables>
  Released Release(const ZaFileInfo& dat, DatHolder holder, HasLeftTables hasLeftTables) {
    const std::lock_guard lock(m_mutex);
    const Released released = ReleaseLocked(dat, holder);
    if (released == Released::kLast && hasLeftTables()) m_unlocked.push_back(dat);
    return released;
  }

  // Marks a locked dat as a recording that must outlast its last unlock. Where that unlock came
  // first, the dat is taken back from those that wait to become spares.
  void KeepAsDat(const ZaFileInfo& dat);

  // Keeps every lock off the dat while recycling renames it, for as long as the claim lives. Empty
  // when somebody holds the dat already.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept
        : m_list(std::exchange(other.m_list, nullptr)), m_seq(other.m_seq) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim();

    explicit operator bool() const { return m_list != nullptr; }

   private:
    friend class DatSeqList;
    Claim(DatSeqList& list, uint64_t seq) : m_list(&list), m_seq(seq) {}

    DatSeqList* m_list = nullptr;
    uint64_t m_seq = 0;
  };
  [[nodiscard]] Claim ClaimForRecycling(const ZaFileInfo& dat);
  // Once published, a claim ends under the queries' lock given, and tells `claimsEnded`: a reader
  // that met the claim waits there to learn whether the dat left or stays.
  void PublishUnder(std::mutex& queries, std::condition_variable& claimsEnded) {
    m_queries = &queries;
    m_claimsEnded = &claimsEnded;
  }
  // Whether a claim holds the dat, which then nobody else does.
  bool IsClaimed(const ZaFileInfo& dat) const;

  // A dat whose last lock went after it had left the tables waits here until recycling, under its
  // own lock, makes it a spare.
  std::vector<ZaFileInfo> TakeUnlocked();
  // For a dat that has left the tables: whether a lock still holds it, so that its last unlock
  // makes it a spare. If not, it is the caller's to dispose of, and waits among the unlocked no
  // longer.
  bool StaysForLastUnlock(const ZaFileInfo& dat);

  // The host's locks with their counts.
  std::vector<std::pair<ZaFileInfo, int64_t>> HostLocks() const;

 private:
  struct Entry {
    ZaFileInfo dat;
    DatLockMode mode = DatLockMode::kShared;
    int64_t libraryCount = 0;
    int64_t hostCount = 0;
    bool kept = false;

    int64_t& CountOf(DatHolder holder) {
      return holder == DatHolder::kHost ? hostCount : libraryCount;
    }
  };

  bool ContainsLocked(const ZaFileInfo& dat) const;
  Released ReleaseLocked(const ZaFileInfo& dat, DatHolder holder);

  mutable std::mutex m_mutex;
  std::map<uint64_t, Entry> m_entries;
  std::set<uint64_t> m_claimed;
  std::mutex* m_queries = nullptr;
  std::condition_variable* m_claimsEnded = nullptr;
  std::vector<ZaFileInfo> m_unlocked;
};

}  // namespace fv
