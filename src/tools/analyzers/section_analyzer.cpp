/*
 * Turns a stream of sections into per-channel output: CSV rows, a log of merged segments, or a
 * list of spans in memory. AddSection picks the path from the settings. Segments stay open in
 * m_channels until a later section breaks them or Finish closes them, so the last one of each
 * channel appears only after Finish. Both ways of opening reset all state first, and the exported
 * methods convert their arguments and wrap the throwing ones in Guarded.
 */
#include "tools/analyzers/section_analyzer.h"

#include <memory>
#include <utility>

#include "format/codec.h"
#include "foundation/check.h"
#include "foundation/path.h"
#include "foundation/text_file.h"
#include "tools/analyzers/section_report.h"

namespace fv {
namespace {

// The section that a query's row describes, laid out as if it began its file.
template <class Row>
std::optional<FILE_TAIL_ITEM> SectionOf(const Row* row, const ChannelKey* channel) {
  // An entryMode beyond the known forms is refused before the cast, since the form also selects
  // the header size below.
  if (!row || !channel || row->entryMode > static_cast<uint32_t>(Form::kLong)) return std::nullopt;
  FILE_TAIL_ITEM section;
  section.extended = static_cast<Form>(row->entryMode);
  section.dat_seq = row->datSeq;
  section.start_clock = row->startClock;
  section.deviceId = channel->deviceId;
  section.streamId = channel->streamId;
  section.iblock_count = static_cast<int32_t>(row->iblockCount);
  section.duration = row->durationMs;
  section.frame_count = static_cast<int32_t>(row->frameCount);
  section.iblock_pos = sizeof(SectionRecord);
  // There is one header more than there are iblocks: 3 iblocks give 4 headers, which are added to
  // the aligned payload to find where the info starts.
  const uint64_t headers = (uint64_t{row->iblockCount} + 1) * IBlockHeaderSize(section.extended);
  section.iblock_info_pos =
      static_cast<uint32_t>(section.iblock_pos + Align16(row->payloadBytes) + headers);
  return section;
}

}  // namespace

void CZaSectionAnalyzer::Reset() {
  m_settings = {};
  m_directory.reset();
  m_collectSpans = false;
  m_maxSpanMinutes = 0;
  m_channels.clear();
  m_csvStarted.clear();
  m_replay.clear();
  m_spans.clear();
}

void CZaSectionAnalyzer::Open(std::string_view directory, std::string_view name,
                              const SectionAnalyzerSettings& settings) {
  Reset();
  m_settings = settings;
  m_directory = JoinPath(directory, name);
}

// Reset leaves m_directory empty, so nothing is written, and perChannelSegments at its default of
// true, which sends the sections to AddToSegment.
void CZaSectionAnalyzer::OpenForSpans(uint32_t maxSpanMinutes) {
  Reset();
  m_settings.ignoreAttributes = true;
  m_collectSpans = true;
  m_maxSpanMinutes = maxSpanMinutes;
}

// Replay takes precedence over segments, and CSV rows are written only when both are off. Replayed
// sections wait for Finish in a single list without their origin, so a second channel is refused
// while that list is not empty.
bool CZaSectionAnalyzer::AddSection(const ChannelKey& channel, const FILE_TAIL_ITEM& section,
                                    const std::optional<SectionOrigin>& origin) {
  if (section.deviceId != channel.deviceId || section.streamId != channel.streamId) return false;
  if (m_settings.replayReversed) {
    if (!m_replay.empty() && channel != m_replayChannel) return false;
    m_replayChannel = channel;
    m_replay.push_back(section);
  } else if (m_settings.perChannelSegments) {
    AddToSegment(channel, section);
  } else {
    AddCsvRow(channel, section, origin);
  }
  return true;
}

void CZaSectionAnalyzer::AddCsvRow(const ChannelKey& channel, const FILE_TAIL_ITEM& section,
                                   const std::optional<SectionOrigin>& origin) {
  std::string text;
  // The insertion succeeds only for a channel's first row since Reset, so the column names are
  // written once per Open, even across a Finish. That first row also decides whether they include
  // the origin columns.
  if (m_csvStarted.insert(channel).second)
    text = std::string(origin ? kCsvOriginColumns : "") + kCsvColumns;
  if (origin) text += std::string(origin->fileName) + Format(",%u,", origin->sectionIndex);
  AppendTo(channel, ".csv", text + CsvRow(section));
}

void CZaSectionAnalyzer::AddToSegment(const ChannelKey& channel, const FILE_TAIL_ITEM& section) {
  const auto known = m_channels.find(channel);
  if (known == m_channels.end()) {
    ChannelState state{SectionSegment(section), {}, {}};
    state.totals.Add(section);
    if (m_settings.eventLog)
      state.events.emplace(PathOf(channel, "_event.log"), m_settings.eventMargins);
    m_channels.emplace(channel, std::move(state));
    return;
  }

  ChannelState& state = known->second;
  state.totals.Add(section);
  // The section that causes a break is not part of the closed segment but starts the next one.
  // Every channel in m_channels therefore has an open segment for Finish to close.
  if (const auto cause =
          state.segment.BreakBefore(section, m_settings.ignoreAttributes, m_maxSpanMinutes)) {
    CloseSegment(channel, state, *cause);
    state.segment = SectionSegment(section);
  } else {
    state.segment.Extend(section);
  }
}

void CZaSectionAnalyzer::CloseSegment(const ChannelKey& channel, ChannelState& state,
                                      const SegmentBreak& cause) {
  const SectionSegment& segment = state.segment;
  // A span's end and duration both grow by the extra time: a segment of 60000 ms with extraMs 40
  // gives a span of 60040 ms. No log text is made.
  if (m_collectSpans) {
    m_spans.push_back({channel, ZaTimeFromUNIXEpoch(segment.startMs),
                       ZaTimeFromUNIXEpoch(segment.EndMs() + cause.extraMs),
                       static_cast<uint64_t>(segment.durationMs + cause.extraMs)});
    return;
  }

  std::string block = m_settings.ignoreAttributes ? "" : AttributeLines(segment);
  block += StatisticsLines(segment);
  if (state.events) block += state.events->CheckSegment(segment);
  block += ReasonLines(cause.reason);
  if (cause.reason == BreakReason::kStop) {
    block += SummaryLines(state.totals);
    if (state.events) block += state.events->Totals();
    block += "\n";
  }
  AppendTo(channel, ".log", block);
}

void CZaSectionAnalyzer::Finish() {
  // With the flag cleared, AddSection passes the sections on instead of appending them to m_replay
  // again, which would keep this loop from ending and could invalidate the reference to back().
  // Taking them from the back yields the reverse order.
  m_settings.replayReversed = false;
  for (; !m_replay.empty(); m_replay.pop_back()) {
    const bool added = AddSection(m_replayChannel, m_replay.back());
    FV_CHECK(added);
  }

  // The map is emptied before any segment is closed, so a second Finish finds no channels and
  // writes no second summary.
  for (auto& [channel, state] : std::exchange(m_channels, {})) {
    CloseSegment(channel, state, {BreakReason::kStop});
    if (m_settings.tsThresholdMs == 0) continue;
    // Sections do not carry their frames' times, so no file and no frame was examined.
    AppendTo(channel, "_ts.log",
             Format("threshold = %u ms\ntotal file count = 0\ntotal video frame count = 0\n",
                    m_settings.tsThresholdMs));
  }
}

std::optional<std::string> CZaSectionAnalyzer::PathOf(const ChannelKey& channel,
                                                      const char* suffix) const {
  if (!m_directory) return std::nullopt;
  return JoinPath(*m_directory, Format("SV%020" PRIu64 "_V%010d_S%010d%s", channel.serverId,
                                       channel.deviceId, channel.streamId, suffix));
}

// Without a directory, or when the file cannot be opened, the text is dropped and the caller is
// not told; AddSection still returns true.
void CZaSectionAnalyzer::AppendTo(const ChannelKey& channel, const char* suffix,
                                  std::string_view text) const {
  const auto path = PathOf(channel, suffix);
  if (!path) return;
  if (auto file = TextWriter::Open(*path, TextWriter::Start::kAtEnd)) file->Write(text);
}

void CZaSectionAnalyzer::Open(const ZaChar* directory, const ZaChar* name,
                              int32_t perChannelSegments, int32_t ignoreAttributes,
                              int32_t replayReversed, int32_t eventLog, int32_t eventPreSeconds,
                              int32_t eventPostSeconds, uint32_t tsThresholdMs) {
  Reset();
  m_settings = {.perChannelSegments = perChannelSegments != 0,
                .ignoreAttributes = ignoreAttributes != 0,
                .replayReversed = replayReversed != 0,
                .eventLog = eventLog != 0,
                .eventMargins = {eventPreSeconds, eventPostSeconds},
                .tsThresholdMs = tsThresholdMs};
  // If either name cannot be converted, m_directory stays empty and the analyzer runs without
  // writing files.
  Guarded([&] {
    const auto parent = PathFromHost(directory);
    const auto child = PathFromHost(name);
    if (parent && child) m_directory = JoinPath(*parent, *child);
  });
}

int CZaSectionAnalyzer::AddSectionA(const SectionInfoRow* row, const ChannelKey* channel) {
  auto section = SectionOf(row, channel);
  if (!section) return 0;
  section->codec = row->codec;
  section->flags = row->flags;
  section->status = row->status;
  section->cameraNameChanged = row->cameraNameChanged;
  return Guarded([&] { return AddSection(*channel, *section); });
}

int CZaSectionAnalyzer::AddSectionB(const OverviewRecord* row, const ChannelKey* channel) {
  auto section = SectionOf(row, channel);
  if (!section) return 0;
  section->codec = kCodecTest;
  return Guarded([&] { return AddSection(*channel, *section); });
}

void CZaSectionAnalyzer::Finish(int32_t* spanCount) {
  Guarded([&] { Finish(); });
  // Read after Finish, because closing the last segments adds spans. The count is 0 unless
  // OpenForSpans was used.
  if (spanCount) *spanCount = static_cast<int32_t>(m_spans.size());
}

}  // namespace fv

ISectionAnalyzer* CreateSectionAnalyzer() {
  // Ownership passes to the caller, who gives the object back through DestroySectionAnalyzer.
  return fv::Guarded([] { return std::make_unique<fv::CZaSectionAnalyzer>().release(); });
}

int DestroySectionAnalyzer(ISectionAnalyzer* analyzer) {
  delete analyzer;
  return 1;
}
