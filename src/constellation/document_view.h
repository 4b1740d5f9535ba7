#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "constellation/db_client.h"
#include "constellation/retry_queue.h"
#include "constellation/unindexed_dats.h"

namespace fv {

// The documents as the index sees them: those of the database, and those that wait to be inserted
// again. A section that the database refused is thus found in the run that recorded it. A find
// that may reach a dat whose documents are being made anew fails without asking the database, and
// one for dat ids finds such a dat. It counts the finds that failed, so that an answer can tell an
// outage from an empty window. Used under the controller lock, which also guards the waiting
// documents and dats.
class CnDocumentView {
 public:
  CnDocumentView(CZaNotify& hub, const CnDbClient& database, const CnRetryQueue& waiting,
                 const CnUnindexedDats& unindexed)
      : m_hub(hub), m_database(database), m_waiting(waiting), m_unindexed(unindexed) {}

  FoundDats FindDatIdRange(const ChannelKey& channel, int64_t fromMs, int64_t toMs) const;
  FoundDats FindDatsBySectionStart(const ChannelKey& channel, int64_t fromMs, int64_t toMs) const;
  std::optional<CnQueryResult> FindSections(const ChannelKey& channel, Bound lowDatId,
                                            Bound highDatId, uint32_t limit) const;
  std::optional<CnQueryResult> FindSectionsAfter(const ChannelKey& channel, SectionKey after,
                                                 uint32_t limit) const;
  std::optional<std::vector<ChannelHour>> FindAllHours() const;
  std::optional<std::vector<ChannelHour>> FindHoursOf(const ChannelKey& channel) const;

  // Only grows.
  uint64_t FailedFinds() const { return m_failedFinds; }

 private:
  template <class Matches>
  FoundDats WithWaitingDats(FoundDats found, const ChannelKey& channel, Matches matches) const;
  template <class Matches>
  std::optional<CnQueryResult> WithWaitingSections(std::optional<CnQueryResult> page,
                                                   const ChannelKey& channel, uint32_t limit,
                                                   Matches matches) const;
  std::optional<std::vector<ChannelHour>> WithWaitingHours(
      std::optional<std::vector<ChannelHour>> hours, const ChannelKey* channel) const;
  void Count(bool answered) const;
  // Reports and counts a find that is not sent, and gives its answer.
  template <class Answer>
  Answer Refuse(const ChannelKey& channel) const;

  CZaNotify& m_hub;
  const CnDbClient& m_database;
  const CnRetryQueue& m_waiting;
  const CnUnindexedDats& m_unindexed;
  mutable uint64_t m_failedFinds = 0;
};

}  // namespace fv
