#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format/dat_records.h"
#include "framevault/section_analyzer.h"
#include "tools/analyzers/section_events.h"
#include "tools/analyzers/section_segment.h"

namespace fv {

// See ISectionAnalyzer::Open.
struct SectionAnalyzerSettings {
  bool perChannelSegments = true;
  bool ignoreAttributes = false;
  bool replayReversed = false;
  bool eventLog = false;
  EventMargins eventMargins{};
  uint32_t tsThresholdMs = 0;
};

// Where a section lies; the first two columns of its row in the ".csv" file.
struct SectionOrigin {
  std::string_view fileName;
  uint32_t sectionIndex = 0;
};

// The section analyzer, with the operations that the library itself uses. Those may throw
// std::bad_alloc; the exported ones do not.
class CZaSectionAnalyzer final : public ISectionAnalyzer {
 public:
  // Starts over, writing into the existing folder `name` below `directory`.
  void Open(std::string_view directory, std::string_view name,
            const SectionAnalyzerSettings& settings);

  // Starts over, writing no files and collecting the segments in Spans instead. A limit of 0 is
  // none.
  void OpenForSpans(uint32_t maxSpanMinutes);

  // Refuses a section of another device or stream than the channel's.
  [[nodiscard]] bool AddSection(const ChannelKey& channel, const FILE_TAIL_ITEM& section,
                                const std::optional<SectionOrigin>& origin = std::nullopt);

  // Closes every channel's last segment and forgets the channels.
  void Finish();

  // Complete after Finish.
  const std::vector<VideoSpan>& Spans() const { return m_spans; }

  void Open(const ZaChar* directory, const ZaChar* name, int32_t perChannelSegments,
            int32_t ignoreAttributes, int32_t replayReversed, int32_t eventLog,
            int32_t eventPreSeconds, int32_t eventPostSeconds, uint32_t tsThresholdMs) override;
  int AddSectionA(const SectionInfoRow* row, const ChannelKey* channel) override;
  int AddSectionB(const OverviewRecord* row, const ChannelKey* channel) override;
  void Finish(int32_t* spanCount) override;

 private:
  struct ChannelState {
    SectionSegment segment;
    ChannelTotals totals;
    std::optional<SectionEventState> events;
  };

  void Reset();
  void AddCsvRow(const ChannelKey& channel, const FILE_TAIL_ITEM& section,
                 const std::optional<SectionOrigin>& origin);
  void AddToSegment(const ChannelKey& channel, const FILE_TAIL_ITEM& section);
  void CloseSegment(const ChannelKey& channel, ChannelState& state, const SegmentBreak& cause);
  std::optional<std::string> PathOf(const ChannelKey& channel, const char* suffix) const;
  void AppendTo(const ChannelKey& channel, const char* suffix, std::string_view text) const;

  SectionAnalyzerSettings m_settings;
  std::optional<std::string> m_directory;  // empty: no files are written
  bool m_collectSpans = false;
  uint32_t m_maxSpanMinutes = 0;

  std::map<ChannelKey, ChannelState> m_channels;
  std::set<ChannelKey> m_csvStarted;
  ChannelKey m_replayChannel;
  std::vector<FILE_TAIL_ITEM> m_replay;
  std::vector<VideoSpan> m_spans;
};

}  // namespace fv
