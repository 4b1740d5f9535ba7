/*
 * Turns the index's operations into documents and filter texts for the host's database, and its
 * answers back into checked values. Inserts and deletes end in one Insert and one Delete, and
 * finds in one Find, which feeds each document through a ReadingSink to a reader given by the
 * caller. A reader that returns false fails the whole find, so a caller gets a full answer, a page
 * marked as incomplete, or none. Failures come back as false or as an empty or unanswered result.
 */
#include "constellation/db_client.h"

#include <algorithm>

#include "constellation/source_files.h"
#include "foundation/check.h"
#include "foundation/notify.h"

namespace fv {
namespace {

using enum Comparison;
using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kDatabase;
constexpr size_t kLogPieceChars = 64;

constexpr const char* kDatabase = "com.ZAVO.Tessera";
constexpr const char* kTestDatabase = "com.ZAVO.TesseraTest";
constexpr FV_Collection kIndex{kDatabase, "video_index"};
constexpr FV_Collection kTestIndex{kTestDatabase, "video_index_test"};
constexpr FV_Collection kOverview{kDatabase, "video_overview"};
constexpr FV_Collection kTestOverview{kTestDatabase, "video_overview_test"};

constexpr const char* kBySection = R"({"datId":1,"sectionIdx":1})";
constexpr const char* kByStart = R"({"startClock":1})";
constexpr const char* kByHour = R"({"date":1,"hour":1})";

constexpr const char* kWholeDocument = R"({"_id":0})";
constexpr const char* kDatIdOnly = R"({"_id":0,"datId":1})";

// Remembers the first document that its reader refused, whatever the client makes of the refusal.
class ReadingSink final : public IDocumentSink {
 public:
  explicit ReadingSink(const std::function<bool(std::string_view)>& read) : m_read(read) {}

  int OnDocument(const char* document) override {
    // The client may go on delivering after a 0. Later documents are turned down unread, so
    // m_refused keeps the text that caused the failure.
    if (m_failed) return 0;
    m_failed = !Guarded([&] {
      // Bounded one character past the limit: a text of exactly kMaxDocumentChars passes, while a
      // longer one shows as too long and is refused without being parsed. It also bounds what
      // m_refused can hold.
      const std::string_view text = BoundedView(document, kMaxDocumentChars + 1);
      if (text.size() <= kMaxDocumentChars && m_read(text)) return true;
      m_refused = text;
      return false;
    });
    return !m_failed;
  }

  bool Failed() const { return m_failed; }
  const std::string& Refused() const { return m_refused; }

 private:
  // A reference, so the function must outlive the sink. In Find the sink is a local, and `read`
  // belongs to the caller.
  const std::function<bool(std::string_view)>& m_read;
  bool m_failed = false;
  std::string m_refused;
};

}  // namespace

CnDbClient::CnDbClient(CZaNotify& hub, IDocumentDatabase& database, bool testMode)
    : m_hub(hub),
      m_database(database),
      m_index(testMode ? kTestIndex : kIndex),
      m_overview(testMode ? kTestOverview : kOverview) {}

std::string CnDbClient::OverviewName() const {
  return std::string(m_overview.database) + "/" + m_overview.name;
}

bool CnDbClient::Prepare(int32_t logLevel) const {
  return Guarded([&] {
    m_database.SetLogLevel(logLevel);
    // Each result gets its own variable, so that one index that cannot be built does not keep the
    // others from being tried, as a chain of && would.
    const bool bySection = m_database.EnsureIndex(m_index, kBySection);
    const bool byStart = m_database.EnsureIndex(m_index, kByStart);
    const bool byHour = m_database.EnsureIndex(m_overview, kByHour);
    return bySection && byStart && byHour;
  });
}

bool CnDbClient::InsertSection(const CnMsgSection& section, OnRefusal onRefusal) const {
  return Insert(m_index, FormatSectionDoc(section), onRefusal);
}

bool CnDbClient::InsertHour(const ChannelHour& recorded, OnRefusal onRefusal) const {
  return Insert(m_overview, FormatOverviewDoc(recorded), onRefusal);
}

bool CnDbClient::ReplaceSection(const CnMsgSection& section) const {
  constexpr auto kQuiet = OnRefusal::kQuiet;
  // The insert runs only after a delete that succeeded; otherwise a section could end up with two
  // documents. When the insert then fails, the section has no document, and the same call can
  // simply be repeated.
  return Delete(m_index,
                Filter(section.channel)
                    .Where("datId", section.datId)
                    .Where("sectionIdx", section.sectionIdx),
                kQuiet) &&
         InsertSection(section, kQuiet);
}

bool CnDbClient::ReplaceHour(const ChannelHour& recorded) const {
  constexpr auto kQuiet = OnRefusal::kQuiet;
  const auto& [channel, hour] = recorded;
  return Delete(m_overview, Filter(channel).Where("date", hour.date).Where("hour", hour.hour),
                kQuiet) &&
         InsertHour(recorded, kQuiet);
}

bool CnDbClient::DeleteSectionsOf(const ZaFileInfo& dat) const {
  // datId is the dat's start in milliseconds. Two dats of a channel that start at the same moment
  // share it, and datSeq tells them apart.
  return Delete(m_index, Filter(dat.chdef)
                             .Where("datId", ZaTimeToUNIXEpoch(dat.clock))
                             .Where("datSeq", static_cast<int64_t>(dat.seq)));
}

bool CnDbClient::DeleteHoursUpTo(const ChannelHour& last) const {
  const auto& [channel, hour] = last;
  // The conditions of one filter must all hold, so "up to this hour" takes two deletes. For hour 7
  // of a day, the first removes all earlier days and the second hours 0 to 7 of that day.
  const bool earlierDays = Delete(m_overview, Filter(channel).Where("date", {kBelow, hour.date}));
  const bool sameDay = Delete(
      m_overview, Filter(channel).Where("date", hour.date).Where("hour", {kUpTo, hour.hour}));
  // Goes by the start of the dat, not of the section: a dat that starts in the last hour loses all
  // its sections, even those that start after the hour has ended.
  const bool sections = Delete(m_index, Filter(channel).Where("datId", {kBelow, hour.EndMs()}));
  return earlierDays && sameDay && sections;
}

FoundDats CnDbClient::FindDatIdRange(const ChannelKey& channel, int64_t fromMs,
                                     int64_t toMs) const {
  return FindDats(channel, "datId", fromMs, toMs);
}

FoundDats CnDbClient::FindDatsBySectionStart(const ChannelKey& channel, int64_t fromMs,
                                             int64_t toMs) const {
  return FindDats(channel, "startClock", fromMs, toMs);
}

std::optional<CnQueryResult> CnDbClient::FindSections(const ChannelKey& channel, Bound lowDatId,
                                                      Bound highDatId, uint32_t limit) const {
  return FindPage(channel, Filter(channel).Where("datId", lowDatId).Where("datId", highDatId),
                  limit);
}

std::optional<CnQueryResult> CnDbClient::FindSectionsAfter(const ChannelKey& channel,
                                                           SectionKey after, uint32_t limit) const {
  // The dat is fixed and only higher section numbers match, so a page never runs on into the next
  // dat. An empty and complete page means that this dat has no more sections.
  return FindPage(channel,
                  Filter(channel)
                      .Where("datId", static_cast<int64_t>(after.datId))
                      .Where("sectionIdx", {kAbove, after.sectionIdx}),
                  limit);
}

std::optional<std::vector<ChannelHour>> CnDbClient::FindAllHours() const {
  return FindHours(Filter::kEverything);
}

std::optional<std::vector<ChannelHour>> CnDbClient::FindHoursOf(const ChannelKey& channel) const {
  return FindHours(Filter(channel).Text());
}

std::optional<bool> CnDbClient::FindOverviewDoc(const ChannelHour& recorded) const {
  const auto& [channel, hour] = recorded;
  const auto found =
      FindHours(Filter(channel).Where("date", hour.date).Where("hour", hour.hour).Text());
  if (!found) return std::nullopt;
  return !found->empty();
}

bool CnDbClient::Insert(const FV_Collection& collection, const std::string& document,
                        OnRefusal onRefusal) const {
  if (Guarded([&] { return m_database.Insert(collection, document.c_str()); })) return true;
  if (onRefusal == OnRefusal::kLog) LogLongText(Here(kSourceFile, kBackEndError), document);
  return false;
}

bool CnDbClient::Delete(const FV_Collection& collection, const Filter& filter,
                        OnRefusal onRefusal) const {
  const std::string text = filter.Text();
  if (Guarded([&] { return m_database.DeleteAll(collection, text.c_str()); })) return true;
  if (onRefusal == OnRefusal::kLog) LogLongText(Here(kSourceFile, kBackEndError), text);
  return false;
}

bool CnDbClient::Find(const FV_Collection& collection, const FV_FindRequest& request,
                      const Reader& read, bool* complete) const {
  ReadingSink sink(read);
  // Starts as 1, so an answer counts as complete unless the client says otherwise.
  int nothingLeft = 1;
  const bool sent =
      Guarded([&] { return m_database.Find(collection, request, sink, &nothingLeft); });
  // Set even when the find fails, so it means something only together with a result of true.
  if (complete != nullptr) *complete = nothingLeft != 0;
  // Only a caller that pages can use part of an answer.
  if (sent && !sink.Failed() && (nothingLeft || complete != nullptr)) return true;

  // Reached also when a caller that does not page gets an answer that was cut short. The filter
  // makes the one report; the projection and the refused document go to the log only. Without a
  // refused document, the last call logs nothing.
  const ReportSite site = Here(kSourceFile, kBackEndError);
  LogLongText(site, request.filter);
  LogLongText(site.As(kLogOnly), request.projection);
  LogLongText(site.As(kLogOnly), sink.Refused());
  return false;
}

FoundDats CnDbClient::FindDats(const ChannelKey& channel, const char* key, int64_t fromMs,
                               int64_t toMs) const {
  std::optional<DatIdRange> range;
  // Keeps just the extremes, so neither the order of the documents nor a dat's many sections
  // matter. datIds T+5, T and T+9 give the range {T, T+9}.
  const auto widen = [&](std::string_view document) {
    const auto parsed = CnParseDatIdDoc(document);
    // One bad datId fails the find instead of being skipped, since the range of the others could
    // be too narrow.
    if (!parsed || !IsRecordingTime(*parsed)) return false;
    const auto datId = static_cast<uint64_t>(*parsed);
    range = range ? DatIdRange{std::min(range->first, datId), std::max(range->last, datId)}
                  : DatIdRange{datId, datId};
    return true;
  };
  // Both conditions are on the same key and make the half-open interval [fromMs, toMs), so
  // adjacent windows share no document.
  const std::string filter =
      Filter(channel).Where(key, {kFrom, fromMs}).Where(key, {kBelow, toMs}).Text();
  // Passes no `complete`, so Find takes an answer that was cut short as a failure: the smallest or
  // largest datId could be among what is left out.
  if (!Find(m_index, {.filter = filter.c_str(), .projection = kDatIdOnly}, widen)) return {};
  return {.answered = true, .range = range};
}

std::optional<CnQueryResult> CnDbClient::FindPage(const ChannelKey& channel, const Filter& filter,
                                                  uint32_t limit) const {
  CnQueryResult page;
  const auto add = [&](std::string_view document) {
    const auto section = CnParseSectionDoc(document);
    // Checks the channel although the filter names it, so that a section of another channel cannot
    // get into the page.
    if (!section || !section->IsPlausible() || section->channel != channel) return false;
    page.sections.push_back(*section);
    // Counts after adding: with a limit of 2, a third document makes the size 3 and is refused,
    // and the page with it.
    return page.sections.size() <= limit;
  };
  const std::string text = filter.Text();
  // Asks for the order of datId and sectionIdx, so that the last section of a page is the key from
  // which the next page goes on.
  const FV_FindRequest request{text.c_str(), kWholeDocument, kBySection, limit};
  if (!Find(m_index, request, add, &page.complete)) return std::nullopt;
  return page;
}

std::optional<std::vector<ChannelHour>> CnDbClient::FindHours(const std::string& filter) const {
  std::vector<ChannelHour> hours;
  const auto add = [&](std::string_view document) {
    const auto recorded = CnParseOverviewDoc(document);
    if (!recorded) return false;
    // An invalid hour must not reach CnDayTable::AddHour, which requires a valid one. It still
    // counts as read, because a false here would fail the find.
    if (recorded->hour.IsValid()) {
      hours.push_back(*recorded);
    } else {
      m_hub.Notify(Here(kSourceFile), "%s %d %d", ToString(recorded->channel).c_str(),
                   recorded->hour.date, recorded->hour.hour);
    }
    return true;
  };
  if (!Find(m_overview, {.filter = filter.c_str(), .projection = kWholeDocument}, add)) {
    return std::nullopt;
  }
  // The request names no order, so neither order nor uniqueness is promised. AddHour copes with
  // both, as it sorts hours in and ignores repeated ones.
  return hours;
}

// One failed call is one report: only the first piece is reported, the rest only logged.
void CnDbClient::LogLongText(const ReportSite& site, std::string_view text) const {
  // A text of 150 characters gives pieces of 64, 64 and 22; an empty one gives none. The text goes
  // through "%s", so that a percent sign in it is not read as a format.
  for (size_t at = 0; at < text.size(); at += kLogPieceChars) {
    m_hub.Notify(at == 0 ? site : site.As(kLogOnly), "%s",
                 std::string(text.substr(at, kLogPieceChars)).c_str());
  }
}

}  // namespace fv
