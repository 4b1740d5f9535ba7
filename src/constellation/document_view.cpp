/*
 * Answers the index's finds by asking the database and then merging in the documents that still
 * wait for insertion. Finds for sections or section starts first check the dats being remade and
 * are refused before any query is sent, while the find by dat id widens its range by them
 * afterwards and the finds for hours do not consult them. Every path passes through Count, which
 * is how a failure reaches the counter. Nothing here locks, so the caller's lock has to span the
 * whole find.
 */
#include "constellation/document_view.h"

#include <algorithm>
#include <tuple>

#include "constellation/source_files.h"
#include "foundation/notify.h"

namespace fv {
namespace {

// The channel is not part of the key, so it identifies a section only among those of one channel;
// the merges filter by channel before they compare.
auto KeyOf(const CnMsgSection& section) { return std::tuple(section.datId, section.sectionIdx); }

bool InKeyOrder(const CnMsgSection& a, const CnMsgSection& b) { return KeyOf(a) < KeyOf(b); }

}  // namespace

// Answer appears only in the return type, so each caller must name it. For an optional the
// returned value is nullopt, which differs from a page without sections.
template <class Answer>
Answer CnDocumentView::Refuse(const ChannelKey& channel) const {
  m_hub.Notify(Here(cn_source::kDatabase, ZaNotifyKind::kBackEndError),
               "%s: the documents of %zu dats are being made anew", ToString(channel).c_str(),
               m_unindexed.Size());
  Count(/*answered=*/false);
  return Answer();
}

FoundDats CnDocumentView::FindDatIdRange(const ChannelKey& channel, int64_t fromMs,
                                         int64_t toMs) const {
  FoundDats found =
      WithWaitingDats(m_database.FindDatIdRange(channel, fromMs, toMs), channel,
                      [&](const CnMsgSection& s) { return s.datId >= fromMs && s.datId < toMs; });
  // A failed find is not widened, since a range built from the remade dats alone would look like a
  // result.
  if (found.answered) m_unindexed.Widen(channel, fromMs, toMs, found.range);
  return found;
}

FoundDats CnDocumentView::FindDatsBySectionStart(const ChannelKey& channel, int64_t fromMs,
                                                 int64_t toMs) const {
  // Checked first, so that a refused find costs no query and is counted once, by Refuse.
  if (m_unindexed.MayHaveSectionIn(channel, fromMs, toMs)) return Refuse<FoundDats>(channel);
  return WithWaitingDats(
      m_database.FindDatsBySectionStart(channel, fromMs, toMs), channel,
      [&](const CnMsgSection& s) { return s.startClock >= fromMs && s.startClock < toMs; });
}

std::optional<CnQueryResult> CnDocumentView::FindSections(const ChannelKey& channel, Bound lowDatId,
                                                          Bound highDatId, uint32_t limit) const {
  if (m_unindexed.HoldsDatIn(channel, lowDatId, highDatId)) {
    return Refuse<std::optional<CnQueryResult>>(channel);
  }
  return WithWaitingSections(
      m_database.FindSections(channel, lowDatId, highDatId, limit), channel, limit,
      [&](const CnMsgSection& s) { return Holds(lowDatId, s.datId) && Holds(highDatId, s.datId); });
}

std::optional<CnQueryResult> CnDocumentView::FindSectionsAfter(const ChannelKey& channel,
                                                               SectionKey after,
                                                               uint32_t limit) const {
  const auto datId = static_cast<int64_t>(after.datId);
  // Both bounds name the same dat: for id 500 the test is 500 <= id <= 500. Dats being remade
  // elsewhere in the channel do not stop the paging.
  if (m_unindexed.HoldsDatIn(channel, {Comparison::kFrom, datId}, {Comparison::kUpTo, datId})) {
    return Refuse<std::optional<CnQueryResult>>(channel);
  }
  return WithWaitingSections(m_database.FindSectionsAfter(channel, after, limit), channel, limit,
                             [&](const CnMsgSection& s) {
                               // Only later sections of the same dat match, so a page never runs
                               // on into the next dat.
                               return static_cast<uint64_t>(s.datId) == after.datId &&
                                      s.sectionIdx > after.sectionIdx;
                             });
}

std::optional<std::vector<ChannelHour>> CnDocumentView::FindAllHours() const {
  return WithWaitingHours(m_database.FindAllHours(), nullptr);
}

std::optional<std::vector<ChannelHour>> CnDocumentView::FindHoursOf(
    const ChannelKey& channel) const {
  return WithWaitingHours(m_database.FindHoursOf(channel), &channel);
}

template <class Matches>
FoundDats CnDocumentView::WithWaitingDats(FoundDats found, const ChannelKey& channel,
                                          Matches matches) const {
  Count(found.answered);
  if (!found.answered) return found;
  for (const CnDocument& document : m_waiting.Waiting()) {
    const auto* section = std::get_if<CnMsgSection>(&document);
    if (section == nullptr || section->channel != channel || !matches(*section)) continue;
    const auto datId = static_cast<uint64_t>(section->datId);
    // A range of 100 to 200 and a waiting dat 250 give 100 to 250; with no range yet, the result
    // is 250 to 250.
    found.range = found.range ? DatIdRange{std::min(found.range->first, datId),
                                           std::max(found.range->last, datId)}
                              : DatIdRange{datId, datId};
  }
  return found;
}

// The page stays in key order and within its limit. Where the database held more, a waiting
// section beyond its page belongs to a later one.
template <class Matches>
std::optional<CnQueryResult> CnDocumentView::WithWaitingSections(std::optional<CnQueryResult> page,
                                                                 const ChannelKey& channel,
                                                                 uint32_t limit,
                                                                 Matches matches) const {
  Count(page.has_value());
  if (!page) return page;
  std::vector<CnMsgSection>& sections = page->sections;
  const size_t fromDatabase = sections.size();
  for (const CnDocument& document : m_waiting.Waiting()) {
    const auto* section = std::get_if<CnMsgSection>(&document);
    if (section == nullptr || section->channel != channel || !matches(*section)) continue;
    // Say an incomplete page ends at dat 10, section 2. A waiting section 3 of that dat is left
    // out, as the database may hold others before it, while section 5 of dat 9 is taken. The index
    // uses the count from before the loop because push_back moves the end. An incomplete page
    // without sections gives no position to compare with, so nothing is added.
    if (!page->complete &&
        (fromDatabase == 0 || InKeyOrder(sections[fromDatabase - 1], *section))) {
      continue;
    }
    sections.push_back(*section);
  }
  if (sections.size() == fromDatabase) return page;

  // Stable, so that of two equal keys the database's section stays first and is the one that
  // unique keeps. A section can be in both places, and unique only sees neighbours, hence the sort
  // before it.
  std::ranges::stable_sort(sections, InKeyOrder);
  const auto repeated =
      std::unique(sections.begin(), sections.end(),
                  [](const auto& a, const auto& b) { return KeyOf(a) == KeyOf(b); });
  sections.erase(repeated, sections.end());
  // With limit 3, three sections from the database and one waiting make four; the last is cut and
  // the page is marked incomplete so that the caller asks on. A limit of 0 cuts nothing.
  if (limit > 0 && sections.size() > limit) {
    sections.resize(limit);
    page->complete = false;
  }
  return page;
}

std::optional<std::vector<ChannelHour>> CnDocumentView::WithWaitingHours(
    std::optional<std::vector<ChannelHour>> hours, const ChannelKey* channel) const {
  Count(hours.has_value());
  if (!hours) return hours;
  for (const CnDocument& document : m_waiting.Waiting()) {
    const auto* recorded = std::get_if<ChannelHour>(&document);
    // A null channel means the hours of all channels.
    if (recorded == nullptr || (channel != nullptr && recorded->channel != *channel)) continue;
    if (std::ranges::find(*hours, *recorded) == hours->end()) hours->push_back(*recorded);
  }
  return hours;
}

void CnDocumentView::Count(bool answered) const {
  if (!answered) ++m_failedFinds;
}

}  // namespace fv
