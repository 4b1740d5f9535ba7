#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "constellation/documents.h"
#include "foundation/report_site.h"
#include "framevault/constellation.h"
#include "index/query/idx_item.h"

namespace fv {

class CZaNotify;

// One page of sections, in key order.
struct CnQueryResult {
  std::vector<CnMsgSection> sections;
  bool complete = true;  // nothing further matches
};

// The answer to a find for dat ids.
struct FoundDats {
  bool answered = false;
  std::optional<DatIdRange> range;  // the smallest and the largest; empty without a match
};

// All that the back end asks of the host's database. An operation that fails has logged its
// texts. Nothing that it returns is malformed or implausible. Thread-safe.
class CnDbClient {
 public:
  CnDbClient(CZaNotify& hub, IDocumentDatabase& database, bool testMode);

  // "database/collection", as a report names the overviews.
  std::string OverviewName() const;

  // Tells the client its log level and has it build the indexes. Logs nothing.
  [[nodiscard]] bool Prepare(int32_t logLevel) const;

  // Whether a refused document is logged, or left to a caller that counts refusals.
  enum class OnRefusal { kLog, kQuiet };
  bool InsertSection(const CnMsgSection& section, OnRefusal onRefusal = OnRefusal::kLog) const;
  bool InsertHour(const ChannelHour& recorded, OnRefusal onRefusal = OnRefusal::kLog) const;
  // The same, after removing what an insert that seemed to fail may have left. Quiet.
  bool ReplaceSection(const CnMsgSection& section) const;
  bool ReplaceHour(const ChannelHour& recorded) const;

  [[nodiscard]] bool DeleteSectionsOf(const ZaFileInfo& dat) const;
  // That hour included, from both collections. Tries every delete, whatever the others did.
  [[nodiscard]] bool DeleteHoursUpTo(const ChannelHour& last) const;

  // The dats that start in [fromMs, toMs), and those with a section that does.
  FoundDats FindDatIdRange(const ChannelKey& channel, int64_t fromMs, int64_t toMs) const;
  FoundDats FindDatsBySectionStart(const ChannelKey& channel, int64_t fromMs, int64_t toMs) const;

  std::optional<CnQueryResult> FindSections(const ChannelKey& channel, Bound lowDatId,
                                            Bound highDatId, uint32_t limit) const;
  std::optional<CnQueryResult> FindSectionsAfter(const ChannelKey& channel, SectionKey after,
                                                 uint32_t limit) const;  // in the same dat

  // A document with an impossible date or hour is reported and left out, since it would
  // otherwise keep every set-up from succeeding.
  std::optional<std::vector<ChannelHour>> FindAllHours() const;
  std::optional<std::vector<ChannelHour>> FindHoursOf(const ChannelKey& channel) const;
  // Whether the hour has its overview; empty when the find fails.
  std::optional<bool> FindOverviewDoc(const ChannelHour& recorded) const;

 private:
  // False refuses the document, and with it the find.
  using Reader = std::function<bool(std::string_view document)>;

  bool Insert(const FV_Collection& collection, const std::string& document,
              OnRefusal onRefusal) const;
  bool Delete(const FV_Collection& collection, const Filter& filter,
              OnRefusal onRefusal = OnRefusal::kLog) const;
  bool Find(const FV_Collection& collection, const FV_FindRequest& request, const Reader& read,
            bool* complete = nullptr) const;
  FoundDats FindDats(const ChannelKey& channel, const char* key, int64_t fromMs,
                     int64_t toMs) const;
  std::optional<CnQueryResult> FindPage(const ChannelKey& channel, const Filter& filter,
                                        uint32_t limit) const;
  std::optional<std::vector<ChannelHour>> FindHours(const std::string& filter) const;
  void LogLongText(const ReportSite& site, std::string_view text) const;

  CZaNotify& m_hub;
  IDocumentDatabase& m_database;
  const FV_Collection m_index;
  const FV_Collection m_overview;
};

}  // namespace fv
