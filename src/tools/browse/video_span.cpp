// OX_BrowseVideoSpan: an overview of one channel, joined into spans by the section analyzer.

#include <algorithm>
#include <span>

#include "foundation/time.h"
#include "framevault/browse.h"
#include "index/query/query.h"
#include "tools/analyzers/section_analyzer.h"
#include "tools/browse/browse_support.h"

namespace fv {
namespace {

constexpr int kRowsPerRound = 256;

void Cut(VideoSpan& span, const _ZATIME& begin, const _ZATIME& end) {
  span.begin = begin;
  span.end = end;
  span.durationMs = ZaTimeDiff64(begin, end);
}

// Stores the spans that reach into the range, and returns how many.
std::optional<int> StoreClipped(std::span<const VideoSpan> spans, const _ZATIME& begin,
                                const _ZATIME& end, IOxBuffer& buffer) {
  while (!spans.empty() && spans.front().end <= begin) spans = spans.subspan(1);
  if (spans.empty()) return 0;
  const auto rows = RowsOf<VideoSpan>(buffer, std::ssize(spans), Content::kDiscard);
  if (!rows) return std::nullopt;
  std::ranges::copy(spans, rows->begin());
  if (rows->front().begin < begin) Cut(rows->front(), begin, rows->front().end);
  if (rows->back().end > end) Cut(rows->back(), rows->back().begin, end);
  return static_cast<int>(rows->size());
}

bool JoinSections(const OX_BrowseOverviewParam& listed, CZaSectionAnalyzer& analyzer) {
  const auto rows = RowsOf<OverviewRecord>(*listed.records, listed.count, Content::kKeep);
  const ChannelKey channel = listed.query->Channel();
  const auto add = [&](const OverviewRecord& row) { return analyzer.AddSectionB(&row, &channel); };
  if (!rows || !std::ranges::all_of(*rows, add)) return false;
  analyzer.Finish();
  return true;
}

}  // namespace
}  // namespace fv

int OX_BrowseVideoSpan(CZaQuery* query, IOxBuffer* spans, int* spanCount,
                       unsigned int maxSpanMinutes, IOxBuffer* work, const _ZATIME& begin,
                       const _ZATIME& end, int stopBeforeOpenDat, OX_ErrorCode& error) {
  return fv::RunBrowseExport(error, [&] {
    fv::SetIfGiven(spanCount, 0);
    if (begin > end) return kOxInvalidParameter;
    // A section that starts before the range can reach into it.
    const _ZATIME earlier = ZaTimeSubSpan64(begin, fv::kMsPerQuarter);
    OX_BrowseOverviewParam listed{query, spans};
    OX_ErrorCode listError = kOxNoError;
    OX_BrowseOverview(&listed, 1, work, earlier, end, stopBeforeOpenDat, /*byKey=*/1, /*batch=*/1,
                      fv::kRowsPerRound, listError);
    if (listError != kOxNoError || listed.count == 0) return listError;

    fv::CZaSectionAnalyzer analyzer;
    analyzer.OpenForSpans(maxSpanMinutes);
    if (!fv::JoinSections(listed, analyzer)) return kOxOutOfMemory;
    const auto stored = fv::StoreClipped(analyzer.Spans(), begin, end, *spans);
    fv::SetIfGiven(spanCount, stored.value_or(0));
    return stored ? kOxNoError : kOxOutOfMemory;
  });
}
