// OX_BrowseOverview. It works in rounds: each asks every unfinished channel for its next rows, a
// batch of channels at a time, so that a controller has several requests to work through per wait.

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "framevault/browse.h"
#include "index/query/idx_query_msg.h"
#include "tools/browse/browse_support.h"

namespace fv {
namespace {

constexpr int kMaxBatch = 32;

struct OxBrowseContext {
  _ZATIME begin;
  _ZATIME end;
  bool stopBeforeOpenDat;
  bool byKey;
  size_t batch;
  size_t perRound;
};

int32_t CountOutOfOrder(std::span<const OverviewRecord> rows) {
  int32_t count = 0;
  for (size_t i = 1; i < rows.size(); ++i) count += rows[i].startClock < rows[i - 1].startClock;
  return count;
}

// How far the browse of one channel has come.
class OxBrowseChannel {
 public:
  OxBrowseChannel(const OxBrowseContext& context, OX_BrowseOverviewParam& param)
      : m_context(context), m_param(param) {}

  CZaQuery& Query() const { return *m_param.query; }
  bool IsFinished() const { return m_finished; }

  // Asks for the next rows, into `slice`. The channel must stay in place until it is answered.
  QueryRequest NextRequest(std::span<OverviewRecord> slice) {
    m_slice = slice;
    if (m_lastReceived) {
      return ListItemsRequest{.from = *m_lastReceived,
                              .exclusive = true,
                              .stopBeforeOpenDat = m_context.stopBeforeOpenDat,
                              .rows = slice,
                              .count = &m_received};
    }
    return BrowseItemsRequest{.begin = m_context.begin,
                              .end = m_context.end,
                              .stopBeforeOpenDat = m_context.stopBeforeOpenDat,
                              .rows = slice,
                              .lastDatId = &m_lastDatId,
                              .written = &m_received};
  }

  // Moves the answer to the host's buffer. False when that cannot grow.
  bool AppendReceivedRows() {
    const auto received = m_slice.first(m_received);
    m_finished = received.size() < m_slice.size();
    if (received.empty() && m_param.count == 0) return true;
    const auto rows = RowsOf<OverviewRecord>(*m_param.records, int64_t{m_param.count} + m_received,
                                             Content::kKeep);
    if (!rows) return false;

    auto count = static_cast<size_t>(m_param.count);
    for (const OverviewRecord& row : received) {
      if (IsBeyondRange(row)) {
        m_finished = true;
        break;
      }
      m_lastReceived = {row.datId, static_cast<int32_t>(row.sectionIndex)};
      const bool inOrder = count == 0 || row.startClock >= (*rows)[count - 1].startClock;
      if (inOrder || m_context.byKey) (*rows)[count++] = row;
    }
    if (m_finished) {
      while (count > 0 && (*rows)[count - 1].startClock >= m_context.end) --count;
      m_param.outOfOrder = CountOutOfOrder(rows->first(count));
    }
    m_param.count = static_cast<int32_t>(count);
    return true;
  }

 private:
  // By key, a late row before the last dat does not end the list: the clock may go back after it.
  bool IsBeyondRange(const OverviewRecord& row) const {
    if (m_context.byKey && row.datId != m_lastDatId) return row.datId > m_lastDatId;
    return row.startClock >= m_context.end;
  }

  const OxBrowseContext& m_context;
  OX_BrowseOverviewParam& m_param;
  std::span<OverviewRecord> m_slice;
  uint32_t m_received = 0;
  uint64_t m_lastDatId = 0;
  std::optional<SectionKey> m_lastReceived;
  bool m_finished = false;
};

// Every request is answered before this returns, on whichever path: IdxQueryMsg sees to that.
OX_ErrorCode RunBatch(std::span<OxBrowseChannel* const> channels, std::span<OverviewRecord> work,
                      size_t perRound) {
  std::array<std::optional<IdxQueryMsg>, kMaxBatch> inFlight;
  for (size_t i = 0; i < channels.size(); ++i) {
    inFlight[i].emplace(channels[i]->Query(),
                        channels[i]->NextRequest(work.subspan(i * perRound, perRound)));
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    if (!inFlight[i]->Wait()) return kOxQueryFailed;
    if (!channels[i]->AppendReceivedRows()) return kOxOutOfMemory;
  }
  return kOxNoError;
}

OX_ErrorCode Browse(const OxBrowseContext& context, std::span<OX_BrowseOverviewParam> params,
                    IOxBuffer& workBuffer) {
  const auto work = RowsOf<OverviewRecord>(
      workBuffer, static_cast<int64_t>(context.batch * context.perRound), Content::kDiscard);
  if (!work) return kOxOutOfMemory;
  std::vector<OxBrowseChannel> channels;
  channels.reserve(params.size());
  std::vector<OxBrowseChannel*> unfinished;
  for (auto& param : params) unfinished.push_back(&channels.emplace_back(context, param));

  while (!unfinished.empty()) {
    for (size_t first = 0; first < unfinished.size(); first += context.batch) {
      const size_t size = std::min(context.batch, unfinished.size() - first);
      const OX_ErrorCode error =
          RunBatch(std::span(unfinished).subspan(first, size), *work, context.perRound);
      if (error != kOxNoError) return error;
    }
    std::erase_if(unfinished, [](const OxBrowseChannel* channel) { return channel->IsFinished(); });
  }
  return kOxNoError;
}

// Growing a records buffer that is also the work buffer would move rows that are being written.
bool AreUsable(std::span<const OX_BrowseOverviewParam> params, const IOxBuffer* work) {
  std::set<const CZaQuery*> queries;
  return std::ranges::all_of(params, [&](const OX_BrowseOverviewParam& param) {
    return param.query != nullptr && param.records != nullptr && param.records != work &&
           queries.insert(param.query).second;
  });
}

}  // namespace
}  // namespace fv

int OX_BrowseOverview(OX_BrowseOverviewParam* params, int count, IOxBuffer* work,
                      const _ZATIME& begin, const _ZATIME& end, int stopBeforeOpenDat, int byKey,
                      int batch, int perRound, OX_ErrorCode& error) {
  return fv::RunBrowseExport(error, [&] {
    if (params == nullptr || count < 1 || work == nullptr || begin >= end || batch < 1 ||
        batch > fv::kMaxBatch || perRound < 1) {
      return kOxInvalidParameter;
    }
    const std::span channels(params, static_cast<size_t>(count));
    if (!fv::AreUsable(channels, work)) return kOxInvalidParameter;
    for (auto& channel : channels) channel.count = channel.outOfOrder = 0;
    return fv::Browse({begin, end, stopBeforeOpenDat != 0, byKey != 0, static_cast<size_t>(batch),
                       static_cast<size_t>(perRound)},
                      channels, *work);
  });
}
