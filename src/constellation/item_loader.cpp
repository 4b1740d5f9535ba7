/*
 * Fills an item array with the sections of a requested dat and its neighbours, in ascending order,
 * so that a cursor can step between dats. Load first reads one page over a window of a few
 * recorded hours. If that gives no second whole dat going forward, LoadForward completes the first
 * and searches on hour by hour; going back, a full page or a lone dat makes LoadSingleDat start
 * over. The steps share the array and go on from its last item, and Load checks the result for
 * gaps at the end.
 */
#include "constellation/item_loader.h"

#include <algorithm>

#include "constellation/day_table.h"
#include "constellation/source_files.h"
#include "index/query/idx_item_array.h"

namespace fv {
namespace {

using enum Comparison;
using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kItemLoader;
constexpr size_t kWindowHours = 6;  // recorded ones
constexpr int32_t kBeforeFirstSection = -1;

}  // namespace

// The page size is capped by the array's capacity, so that one page always fits an empty array:
// 500 sections per page and a capacity of 300 give pages of 300.
CnItemLoader::CnItemLoader(const CnIndexServices& services, const ChannelKey& channel,
                           const CnDayTable& days, CIdxItemArray& dest)
    : m_services(services),
      m_channel(channel),
      m_days(days),
      m_dest(dest),
      m_pageSize(std::min(services.settings.sectionsPerPage, dest.Storage().Capacity())) {}

bool CnItemLoader::Load(int64_t datId, Direction direction) {
  // Both append to what the array already holds; only LoadSingleDat empties it.
  if (!(direction == Direction::kForward ? LoadFrom(datId) : LoadUpTo(datId))) return false;
  if (m_dest.CheckContinuity("debug", kSourceFile)) return true;
  m_services.hub.Notify(Here(kSourceFile), "%s %" PRId64, ToString(m_channel).c_str(), datId);
  return KeepWholeDatsAround(datId);
}

// One failed insert leaves a gap for good. It must not cost the hours of sound dats that happen to
// share a window with it. False when the gap is in the dat itself.
bool CnItemLoader::KeepWholeDatsAround(uint64_t datId) {
  for (int32_t begin = 0; begin < m_dest.Count();) {
    const uint64_t each = m_dest.ItemAt(begin).datId;
    const int32_t end = m_dest.EndOfKey(each);
    // Sections count from 0, so the last index of a sound dat is its number of items less one: 0,
    // 1, 3 ends in 3 where 2 is due.
    if (m_dest.ItemAt(end - 1).sectionIdx == end - 1 - begin) {
      begin = end;
    } else if (each < datId) {
      m_dest.RemoveHeadUpTo(each);
      // The remaining items have moved to the front, so the scan starts again.
      begin = 0;
    } else {
      // Takes the dats behind the gap as well, so that what stays is one unbroken run.
      m_dest.RemoveTailFrom(each);
      return each != datId;
    }
  }
  return true;
}

// Recorded hours have no documents when the database was down, so a window may reach no other dat.
bool CnItemLoader::HoldsOneDat() const { return !m_dest.IsEmpty() && !m_dest.SpansSeveralKeys(); }

bool CnItemLoader::LoadFrom(int64_t datId) {
  const int64_t end = m_days.EndOfNthHourAfter(datId, kWindowHours);
  const Window window = LoadWindow({kFrom, datId}, {kBelow, end});
  if (window.appended == Appended::kFailed) return false;
  // The end is exclusive, so end - 1 lies in the last hour of the window.
  const bool hasLaterHours = m_days.NextRecordedHour(RecordedHour::OfMs(end - 1)).has_value();
  if (!window.pageWasFull && !(HoldsOneDat() && hasLaterHours)) return true;

  // With dats A, B and C, a cut page A A B C loses C and is enough, while A A B B loses B, leaves
  // A alone and goes on to LoadForward.
  if (window.appended == Appended::kLastDatMayBeCut && m_dest.SpansSeveralKeys()) {
    m_dest.RemoveTailKey();
  }
  if (m_dest.SpansSeveralKeys()) return true;
  m_services.hub.Notify(Here(kSourceFile, kLogOnly), "special mode %s %" PRId64 " %" PRId64,
                        ToString(m_channel).c_str(), datId, end);
  return LoadForward() || FailRange(Here(kSourceFile), datId, end);
}

bool CnItemLoader::LoadUpTo(int64_t datId) {
  const int64_t begin = m_days.StartOfNthHourBefore(datId, kWindowHours);
  const Window window = LoadWindow({kFrom, begin}, {kUpTo, datId});
  if (window.appended == Appended::kFailed) return false;
  const bool hasEarlierHours = m_days.PreviousRecordedHour(RecordedHour::OfMs(begin)).has_value();
  if (!window.pageWasFull && !(HoldsOneDat() && hasEarlierHours)) return true;

  // A full page holds the far end of the window, which is of no use.
  return LoadSingleDat(datId) || FailRange(Here(kSourceFile), begin, datId);
}

CnItemLoader::Window CnItemLoader::LoadWindow(Bound low, Bound high) {
  CZaNotify& hub = m_services.hub;
  if (m_services.settings.verbose) {
    hub.Notify(Here(kSourceFile, kLogOnly), "BuildCache(): l_begin_dat_id(%s) l_end_dat_id(%s)",
               MsAndClockText(low.value).c_str(), MsAndClockText(high.value).c_str());
  }
  const auto page = m_services.documents.FindSections(m_channel, low, high, m_pageSize);
  if (!page) {
    hub.Notify(Here(kSourceFile, kLogOnly));
    FailRange(Here(kSourceFile), low.value, high.value);
    return {};
  }
  // A full page may well be incomplete, and the callers deal with that. A short one that is
  // incomplete broke off early and must not pass for all there is.
  const bool isFull = page->sections.size() == m_pageSize;
  if (!isFull && !page->complete) {
    hub.Notify(Here(kSourceFile));
    return {};
  }
  return {AppendToItems(*page), isFull};
}

// The first page did not reach a second dat: completes the first and looks for the next.
bool CnItemLoader::LoadForward() {
  if (!CompleteLastDat()) return false;
  const auto first = static_cast<int64_t>(m_dest.Last().datId);
  int64_t searchedTo = first;
  for (size_t hours = 1; !m_dest.SpansSeveralKeys(); ++hours) {
    const int64_t bound = m_days.EndOfNthHourAfter(first, hours);
    // The bound stops moving once no recorded hours are left; the lone dat is then the whole
    // answer.
    if (bound == searchedTo) return true;
    searchedTo = bound;

    // Starts above the first dat in every round. Earlier rounds appended nothing, or the loop
    // would have ended, so no section comes in twice.
    const Appended appended = LoadWindow({kAbove, first}, {kBelow, bound}).appended;
    if (appended == Appended::kFailed) return false;
    if (appended == Appended::kLastDatMayBeCut) {
      // With an inner dat there are at least three, so the cut one can go and two remain. Without
      // one, the cut dat is the second that is needed, and is completed instead.
      if (!m_dest.SpansInnerKey()) return CompleteLastDat();
      m_dest.RemoveTailKey();
    }
  }
  return true;
}

// The dat and the one before it, which is the least that lets a cursor step back.
bool CnItemLoader::LoadSingleDat(int64_t datId) {
  // The window's items start at its far end and would repeat or precede the ones loaded here.
  m_dest.Reset();
  const FoundDats earlier = FindDatsBefore(datId);
  if (!earlier.answered) {
    m_services.hub.Notify(Here(kSourceFile, kLogOnly), "%s", ToString(m_channel).c_str());
    return false;
  }
  // The earlier dat goes in first, because the items must ascend. Having none is no failure.
  if (earlier.range && !LoadDat(earlier.range->last)) return false;

  const auto key = static_cast<uint64_t>(datId);
  if (!LoadDat(key)) return false;
  // LoadDat also succeeds for a dat without sections. The last item is then the earlier dat's, or
  // there is none, and the load fails here.
  return (!m_dest.IsEmpty() && m_dest.Last().datId == key) ||
         FailRange(Here(kSourceFile), datId, datId);
}

// Goes back hour by hour, because a recorded hour may have lost its dats.
FoundDats CnItemLoader::FindDatsBefore(int64_t datId) const {
  int64_t searchedFrom = datId;
  for (size_t hours = 1;; ++hours) {
    const int64_t from = m_days.StartOfNthHourBefore(datId, hours);
    // An answer without a range says that there is no earlier dat, which differs from a query that
    // failed.
    if (from == searchedFrom) return {.answered = true};
    // Asks only for the stretch gained since the last round.
    const FoundDats found = m_services.documents.FindDatIdRange(m_channel, from, searchedFrom);
    if (!found.answered || found.range) return found;
    searchedFrom = from;
  }
}

bool CnItemLoader::CompleteLastDat() {
  const SectionKey last = m_dest.Last().Key();
  if (LoadSectionsOfDat(last)) return true;
  m_services.hub.Notify(Here(kSourceFile), "%s %" PRIu64 " %d", ToString(m_channel).c_str(),
                        last.datId, last.sectionIdx);
  return false;
}

bool CnItemLoader::LoadDat(uint64_t datId) {
  const auto id = static_cast<int64_t>(datId);
  // Starting from -1 lets a page that ends in section 0 count as progress.
  return LoadPagesOfDat(
      m_services.documents.FindSections(m_channel, {kFrom, id}, {kUpTo, id}, m_pageSize),
      {datId, kBeforeFirstSection});
}

bool CnItemLoader::LoadSectionsOfDat(SectionKey after) {
  return LoadPagesOfDat(m_services.documents.FindSectionsAfter(m_channel, after, m_pageSize),
                        after);
}

bool CnItemLoader::LoadPagesOfDat(std::optional<CnQueryResult> page, SectionKey after) {
  for (;; page = m_services.documents.FindSectionsAfter(m_channel, after, m_pageSize)) {
    if (!page) {
      m_services.hub.Notify(Here(kSourceFile, kLogOnly));
      return false;
    }
    // A page that does not fit would leave the dat cut. It must fail here, because AppendToItems
    // stops at a full array without failing.
    const int32_t room = m_dest.Storage().Capacity() - m_dest.Count();
    const bool fits = std::ssize(page->sections) <= room;
    // An incomplete page must get past the section it started after, or the same query would
    // repeat without end. After section 7, a page of 8 to 11 makes the next one start after 11. An
    // empty page will do if it is complete.
    const bool advances =
        !page->sections.empty() && page->sections.back().sectionIdx > after.sectionIdx;
    if (!fits || (!page->complete && !advances)) {
      m_services.hub.Notify(Here(kSourceFile));
      return false;
    }
    if (AppendToItems(*page) == Appended::kFailed) return false;
    if (page->complete) return true;
    after.sectionIdx = page->sections.back().sectionIdx;
  }
}

CnItemLoader::Appended CnItemLoader::AppendToItems(const CnQueryResult& page) {
  for (const CnMsgSection& section : page.sections) {
    const IdxItem item = section.ToIdxItem();
    // The item that no longer fits decides: if it belongs to the last dat stored, that dat is cut;
    // if it begins another, the stored dats are whole.
    if (m_dest.IsFull()) {
      return m_dest.Last().datId == item.datId ? Appended::kLastDatMayBeCut : Appended::kWholeDats;
    }
    if (!m_dest.Append(item)) {
      m_services.hub.Notify(Here(kSourceFile, kWarning), "%s", ToString(m_channel).c_str());
      return Appended::kFailed;
    }
  }
  return page.complete ? Appended::kWholeDats : Appended::kLastDatMayBeCut;
}

// The result is always false, so that callers can put the report behind a failed condition with
// ||.
bool CnItemLoader::FailRange(const ReportSite& site, int64_t low, int64_t high) const {
  m_services.hub.Notify(site, "%s %" PRId64 " %" PRId64, ToString(m_channel).c_str(), low, high);
  return false;
}

}  // namespace fv
