/*
 * Keeps the dats that wait for new documents in one map sorted by channel, dat id and seq, so that
 * a channel's dats lie side by side in order of time. Adding a dat also shortens the reach of its
 * neighbours, and the range queries search that order to tell what a find may touch. The round
 * methods share a delay, the last round's tick and a resume key: IsDue reads the first two,
 * RoundOrder starts from the third, and EndRound sets them for the next round.
 */
#include "constellation/unindexed_dats.h"

#include <algorithm>

namespace fv {

void CnUnindexedDats::Add(const CnUnindexedDat& dat) {
  const auto [known, isNew] = m_dats.try_emplace(KeyOf(dat.dat), dat);
  if (isNew) {
    NoteDatStart(dat.dat.chdef, dat.DatId());
    // With the largest seq the search skips other dats of the same id, which would cut this one's
    // span to nothing.
    const auto next =
        m_dats.upper_bound({dat.dat.chdef, dat.DatId(), std::numeric_limits<uint64_t>::max()});
    if (next != m_dats.end() && std::get<0>(next->first) == dat.dat.chdef) {
      known->second.nextDatId = std::min(known->second.nextDatId, next->second.DatId());
    }
    return;
  }
  CnUnindexedDat& held = known->second;
  held.isFaulty = held.isFaulty || dat.isFaulty;
  // An unknown last start wins over a known one, as EndMs then falls back to its estimate.
  if (!dat.lastStartMs) {
    held.lastStartMs.reset();
  } else if (held.lastStartMs) {
    held.lastStartMs = std::max(*held.lastStartMs, *dat.lastStartMs);
  }
}

void CnUnindexedDats::NoteDatStart(const ChannelKey& channel, int64_t datId) {
  // Seq 0 sorts first, so the entry before this position starts earlier than `datId` or belongs to
  // another channel.
  auto before = m_dats.lower_bound({channel, datId, 0});
  if (before == m_dats.begin()) return;
  --before;
  if (std::get<0>(before->first) != channel) return;
  before->second.nextDatId = std::min(before->second.nextDatId, datId);
}

CnUnindexedDat* CnUnindexedDats::Find(const Key& key) {
  const auto found = m_dats.find(key);
  return found != m_dats.end() ? &found->second : nullptr;
}

void CnUnindexedDats::DropUpTo(const ChannelHour& last) {
  std::erase_if(m_dats, [&](const auto& each) {
    const ZaFileInfo& dat = each.second.dat;
    return dat.chdef == last.channel && RecordedHour::Of(dat.clock) <= last.hour;
  });
}

template <class Visit>
bool CnUnindexedDats::AnyIn(const ChannelKey& channel, int64_t fromMs, int64_t toMs,
                            Visit visit) const {
  // With the bounds reversed, `end` could lie before the first entry and the loop would miss it.
  if (fromMs >= toMs) return false;
  const auto end = m_dats.lower_bound({channel, toMs, 0});
  for (auto each = m_dats.lower_bound({channel, fromMs, 0}); each != end; ++each) {
    if (visit(each->second)) return true;
  }
  return false;
}

bool CnUnindexedDats::HoldsDatIn(const ChannelKey& channel, Bound low, Bound high) const {
  const bool hasLow = low.comparison == Comparison::kAbove || low.comparison == Comparison::kFrom;
  const bool hasHigh =
      high.comparison == Comparison::kBelow || high.comparison == Comparison::kUpTo;
  const int64_t fromMs = hasLow ? low.value : std::numeric_limits<int64_t>::min();
  const int64_t toMs = hasHigh ? high.value : std::numeric_limits<int64_t>::max();
  if (fromMs > toMs) return false;
  const auto first = m_dats.lower_bound({channel, fromMs, 0});
  // The map range includes both limits; Holds then settles whether a dat right on a limit counts.
  const auto end = m_dats.upper_bound({channel, toMs, std::numeric_limits<uint64_t>::max()});
  return std::any_of(first, end, [&](const auto& each) {
    return Holds(low, each.second.DatId()) && Holds(high, each.second.DatId());
  });
}

bool CnUnindexedDats::MayHaveSectionIn(const ChannelKey& channel, int64_t fromMs,
                                       int64_t toMs) const {
  // No dat reaches further than a day beyond its start.
  const int64_t earliestMs = fromMs > std::numeric_limits<int64_t>::min() + kMsPerDay
                                 ? fromMs - kMsPerDay
                                 : std::numeric_limits<int64_t>::min();
  // A dat with its last section at 50000 ends at 50001: a search from 50000 finds it, one from
  // 50001 does not.
  return AnyIn(channel, earliestMs, toMs,
               [&](const CnUnindexedDat& dat) { return fromMs < dat.EndMs(); });
}

void CnUnindexedDats::Widen(const ChannelKey& channel, int64_t fromMs, int64_t toMs,
                            std::optional<DatIdRange>& range) const {
  // The visitor returns false throughout, so that AnyIn goes through the whole range.
  AnyIn(channel, fromMs, toMs, [&](const CnUnindexedDat& dat) {
    if (dat.isFaulty) return false;  // it holds no footage
    const auto id = static_cast<uint64_t>(dat.DatId());
    range = range ? DatIdRange{std::min(range->first, id), std::max(range->last, id)}
                  : DatIdRange{id, id};
    return false;
  });
}

bool CnUnindexedDats::IsDue(uint32_t nowTick) const {
  // The unsigned difference survives a wrap of the tick: from 4294967000 to 704 is 1000 ms.
  return !m_dats.empty() && (!m_lastRoundTick || nowTick - *m_lastRoundTick >= m_delayMs);
}

std::vector<CnUnindexedDats::Key> CnUnindexedDats::RoundOrder() const {
  std::vector<Key> keys;
  keys.reserve(m_dats.size());
  // The resume key may have been removed since; upper_bound still finds its successor.
  const auto resume = m_resumeAfter ? m_dats.upper_bound(*m_resumeAfter) : m_dats.begin();
  for (auto each = resume; each != m_dats.end(); ++each) keys.push_back(each->first);
  for (auto each = m_dats.begin(); each != resume; ++each) keys.push_back(each->first);
  return keys;
}

void CnUnindexedDats::EndRound(Round round, uint32_t nowTick, const std::optional<Key>& lastTried) {
  m_resumeAfter.reset();
  switch (round) {
    case Round::kCutShort:
      m_resumeAfter = lastTried;
      m_lastRoundTick.reset();
      return;
    case Round::kFailed:
      // Failures in a row give 2000, 4000 and so on to 32000, then 60000.
      m_delayMs = std::min<uint32_t>(m_delayMs * 2, kLongestDelay.count());
      break;
    case Round::kDone:
      m_delayMs = kFirstDelay.count();
      break;
  }
  m_lastRoundTick = nowTick;
}

}  // namespace fv
