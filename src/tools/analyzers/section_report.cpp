#include "tools/analyzers/section_report.h"

#include <algorithm>
#include <array>

#include "foundation/buffered_file.h"
#include "foundation/text.h"
#include "foundation/time.h"

namespace fv {
namespace {

constexpr double kBitsPerByte = 8;

double Ratio(auto dividend, auto divisor) {
  return divisor == 0 ? 0 : static_cast<double>(dividend) / static_cast<double>(divisor);
}

// Unguarded: a section of 0 ms has the rate that the division gives, inf or nan.
double FramesPerSecond(const FILE_TAIL_ITEM& section) {
  const double msPerFrame =
      static_cast<double>(section.duration) / static_cast<double>(section.frame_count);
  return kMsPerSecond / msPerFrame;
}

double Mbps(uint64_t bytes, int64_t ms) {
  return Ratio(bytes, ms) * kMsPerSecond / kMiB * kBitsPerByte;
}

// The four characters, with '?' for any that would not be text.
std::string CodecText(uint32_t codec) {
  std::string text;
  for (const int shift : {24, 16, 8, 0}) {
    const auto letter = static_cast<char>(codec >> shift);
    text += letter >= ' ' && letter <= '~' ? letter : '?';
  }
  return text;
}

}  // namespace

std::string AttributeLines(const SectionSegment& segment) {
  return Format("codec = %s\nflags = 0x%08X\nstatus = %d\ncameraNameChanged = %s\n",
                CodecText(segment.codec).c_str(), segment.flags,
                static_cast<int32_t>(segment.status), segment.cameraNameChanged ? "TRUE" : "FALSE");
}

std::string StatisticsLines(const SectionSegment& segment) {
  const int64_t iblocks = segment.iblockCount;
  const int64_t frames = segment.frameCount;
  const int64_t ms = segment.durationMs;
  const uint64_t bytes = segment.payloadBytes;

  std::string lines = Format("iblockCount = %" PRId64 "\n", iblocks);
  lines += Format("frameCount = %" PRId64 "\n", frames);
  lines += Format("payloadSize = %" PRIu64 " bytes\n", bytes);
  lines += Format("iblock interval average = %.2f ms\n", Ratio(ms, iblocks));
  lines += Format("iblock size average = %.2f KB\n", Ratio(bytes, iblocks) / kKiB);
  lines += Format("frame interval average = %.2f ms\n", Ratio(ms, frames));
  lines += Format("frame size average (audio + video) = %.2f KB\n", Ratio(bytes, frames) / kKiB);
  lines += Format("frame count in iblock = %.2f\n", Ratio(frames, iblocks));
  lines += ms == 0 ? "throughput average = undefined\n"
                   : Format("throughput average = %f Mbps\n", Mbps(bytes, ms));
  lines += Format("startClock = %s\n", ClockText(segment.startMs).c_str());
  lines += Format("endClock   = %s\n", ClockText(segment.EndMs()).c_str());
  lines += Format("duration   = %" PRId64 " (%s)\n", ms,
                  SpanToString(static_cast<uint64_t>(ms)).c_str());
  return lines;
}

std::string ReasonLines(BreakReason reason) {
  constexpr std::array kTexts = {"Stop",           "Possible Stop",        "Change Codec",
                                 "Change Flags",   "Change Status",        "Change CameraName",
                                 "Clock Backward", "Exceed Duration Limit"};
  return Format("[%s]\n\n", kTexts[static_cast<size_t>(reason)]);
}

std::string SummaryLines(const ChannelTotals& totals) {
  const int64_t spanMs = std::max<int64_t>(totals.lastEndMs - totals.firstStartMs, 0);
  std::string lines = "Summary:\n";
  lines += Format("total section count = %" PRId64 "\n", totals.sectionCount);
  lines += Format("total dat file count= %" PRId64 "\n", totals.datCount);
  lines +=
      Format("occupied file count = %" PRIu64 "\n", totals.payloadBytes / kStorageFileSize + 1);
  lines += Format("storage efficiency = %.2f%%\n",
                  Ratio(totals.payloadBytes * 100, totals.datCount * kStorageFileSize));
  lines +=
      Format("avg section count in one file = %f\n", Ratio(totals.sectionCount, totals.datCount));
  lines += Format("time span = %s\n", SpanToString(static_cast<uint64_t>(spanMs)).c_str());
  return lines;
}

std::string CsvRow(const FILE_TAIL_ITEM& section) {
  const uint32_t bytes = section.iblock_info_pos - section.iblock_pos;
  const int64_t inclusiveMs = int64_t{section.duration} + 1;
  return Format("%.2f,%.2f,%d,%u,%" PRId64 ",[%s]\n", FramesPerSecond(section),
                Mbps(bytes, inclusiveMs), section.frame_count, bytes, inclusiveMs,
                ToString(section.start_clock).c_str());
}

}  // namespace fv
