#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "constellation/documents.h"
#include "foundation/time.h"
#include "index/query/idx_item.h"

namespace fv {

// A dat whose documents the database lacks in part or whole, although the dat is recorded.
struct CnUnindexedDat {
  static int64_t IdOf(const ZaFileInfo& dat) { return ZaTimeToUNIXEpoch(dat.clock); }

  int64_t DatId() const { return IdOf(dat); }
  // Its sections start before then. Until its tail is read, a day after the dat's start, or the
  // start of the channel's next dat if that comes sooner: a channel's dat is closed before its
  // next one gets a section.
  int64_t EndMs() const {
    return lastStartMs ? *lastStartMs + 1 : std::min(DatId() + kMsPerDay, nextDatId);
  }

  ZaFileInfo dat;
  std::optional<int64_t> lastStartMs;  // the latest start of a section it is known to hold
  bool isFaulty = false;               // its documents go, and then the dat
  // How far its documents were made: the old ones are gone, and so many sections are in.
  bool documentsDeleted = false;
  int32_t sectionsInserted = 0;
  int64_t nextDatId = std::numeric_limits<int64_t>::max();  // the earliest later one known
};

// The dats whose documents are made anew in this run, once the database answers and a sound copy
// of the dat is at hand. Until then a find that may reach one of them fails: its answer would pass
// for footage that is not there. After a failed round the next one waits twice as long, up to a
// limit, as inserts do. Has no lock.
class CnUnindexedDats {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};

  using Key = std::tuple<ChannelKey, int64_t, uint64_t>;  // the channel, dat id and seq
  static Key KeyOf(const ZaFileInfo& dat) {
    return {dat.chdef, CnUnindexedDat::IdOf(dat), dat.seq};
  }

  // Widens the span of a dat that is already there.
  void Add(const CnUnindexedDat& dat);
  // The channel has a dat that starts then: the dat before it ends by then.
  void NoteDatStart(const ChannelKey& channel, int64_t datId);
  [[nodiscard]] bool Contains(const ZaFileInfo& dat) const { return m_dats.contains(KeyOf(dat)); }
  CnUnindexedDat* Find(const Key& key);
  void Remove(const Key& key) { m_dats.erase(key); }
  // Forgets the dats of the channel up to that hour, which is no longer recorded.
  void DropUpTo(const ChannelHour& last);

  // Whether one of the channel's dats has an id within both bounds.
  [[nodiscard]] bool HoldsDatIn(const ChannelKey& channel, Bound low, Bound high) const;
  // Whether one of the channel's dats may have a section that starts in [fromMs, toMs).
  [[nodiscard]] bool MayHaveSectionIn(const ChannelKey& channel, int64_t fromMs,
                                      int64_t toMs) const;
  // The ids of the channel's dats in [fromMs, toMs) that are not faulty, added to the range.
  void Widen(const ChannelKey& channel, int64_t fromMs, int64_t toMs,
             std::optional<DatIdRange>& range) const;

  bool IsEmpty() const { return m_dats.empty(); }
  size_t Size() const { return m_dats.size(); }
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto& [key, dat] : m_dats) visit(dat);
  }

  // Whether a round is due; a round that was cut short leaves the next one due at once.
  [[nodiscard]] bool IsDue(uint32_t nowTick) const;
  // The order of a round: a round that was cut short goes on after the last that it tried.
  std::vector<Key> RoundOrder() const;
  enum class Round { kCutShort, kFailed, kDone };
  // `lastTried` is where a round that was cut short stopped.
  void EndRound(Round round, uint32_t nowTick, const std::optional<Key>& lastTried);
  uint32_t DelayMs() const { return m_delayMs; }

 private:
  // Whether `visit` is true for one of the channel's dats whose ids lie in [fromMs, toMs).
  template <class Visit>
  bool AnyIn(const ChannelKey& channel, int64_t fromMs, int64_t toMs, Visit visit) const;

  std::map<Key, CnUnindexedDat> m_dats;
  uint32_t m_delayMs = kFirstDelay.count();
  std::optional<uint32_t> m_lastRoundTick;  // empty: due at once
  std::optional<Key> m_resumeAfter;
};

}  // namespace fv
