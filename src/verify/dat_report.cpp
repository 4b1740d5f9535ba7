#include "verify/dat_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "foundation/check.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "foundation/text_file.h"
#include "foundation/time.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "verify/frame_collectors.h"
#include "verify/section_view.h"

namespace fv {
namespace {

using Items = std::span<const FILE_TAIL_ITEM>;

// As "%f" prints it, whatever the host's locale.
std::string Decimal(double value) {
  constexpr int kPlaces = 6;
  std::array<char, std::numeric_limits<double>::max_exponent10 + 2 * kPlaces> text{};
  const auto end =
      std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed, kPlaces);
  return {text.begin(), end.ptr};
}

std::string CodecText(uint32_t codec) {
  const ByteView bytes = AsBytes(codec);
  return {bytes.rbegin(), bytes.rend()};
}

std::string KeyFrameFolder(const std::string& datPath) { return datPath + ".iblock"; }

std::string KeyFramePath(const std::string& datPath, int number) {
  return Format("%s/%05d.bin", KeyFrameFolder(datPath).c_str(), number);
}

// These call `visit` in file order until it returns false.

template <class Visit>
bool ForEachIBlock(ByteView image, Items items, Visit&& visit) {
  int number = 0;
  for (const FILE_TAIL_ITEM& item : items) {
    const SectionView section(image, item);
    for (int32_t i = 0; i < item.iblock_count; ++i) {
      if (!visit(number++, section, i)) return false;
    }
  }
  return true;
}

template <class Visit>
bool ForEachFrame(ByteView image, Items items, Visit&& visit) {
  for (const FILE_TAIL_ITEM& item : items) {
    const SectionView section(image, item);
    int32_t nextIBlock = 0;
    uint64_t offsetMs = 0;
    for (int32_t i = 0; i < item.frame_count; ++i) {
      const FrameEntry frame = section.Frame(i);
      offsetMs = frame.isKey ? section.IBlock(nextIBlock++).offsetMs : offsetMs + frame.stepMs;
      if (!visit(frame, ZaTimeAddSpan64(item.start_clock, offsetMs))) return false;
    }
  }
  return true;
}

void PrintSection(TextWriter& out, int number, const FILE_TAIL_ITEM& item) {
  constexpr double kBitsPerByte = 8;
  const double durationMs = item.duration;
  const double bytesPerMs = (item.iblock_info_pos - item.iblock_pos) / (durationMs + 1);
  out.Print("section %d:\n", number);
  out.Print("codec = %s\n", CodecText(item.codec).c_str());
  out.Print("status = %u\n", item.status);
  out.Print("start_clock = [%s]\n", ToString(item.start_clock).c_str());
  out.Print("duration = %u\n", item.duration);
  out.Print("iblock_count = %d\n", item.iblock_count);
  out.Print("frame_count = %d\n", item.frame_count);
  out.Print("fps = %s\n", Decimal(kMsPerSecond / (durationMs / item.frame_count)).c_str());
  out.Print("throughput = %s Mbps\n\n",
            Decimal(bytesPerMs * (kBitsPerByte * kMsPerSecond) / kMiB).c_str());
}

void PrintSections(TextWriter& out, const SoundDat& dat) {
  out.Print("section_count = %d\n", dat.tail.summary.core.section_count);
  out.Print("file_encrypt_mode = %u\n", static_cast<uint32_t>(dat.findings.method));
  out.Print("file_status = %u\n\n", dat.findings.status);
  int number = 0;
  int iblocks = 0;
  int frames = 0;
  for (const FILE_TAIL_ITEM& item : dat.tail.items) {
    PrintSection(out, number++, item);
    iblocks += item.iblock_count;
    frames += item.frame_count;
  }
  out.Print("total_iblock_count = %d\ntotal_frame_count = %d\n\n", iblocks, frames);
}

void PrintIBlocks(TextWriter& out, ByteView image, Items items) {
  out.Write("iblock_info[]\n            td     size clock\n");
  ForEachIBlock(image, items, [&](int number, const SectionView& section, int32_t i) {
    const uint32_t offsetMs = section.IBlock(i).offsetMs;
    out.Print("(%5d) %6u %8zu [%s]\n", number, offsetMs, section.Data(i).size(),
              ToString(section.Item().start_clock + offsetMs).c_str());
    return true;
  });
}

void PrintFrames(TextWriter& out, ByteView image, Items items) {
  out.Write("\nframe_info[]\n           ts clock\n");
  int number = 0;
  uint32_t maxStepMs = 0;
  double totalMs = 0;
  ForEachFrame(image, items, [&](const FrameEntry& frame, const _ZATIME& time) {
    out.Print("(%5d) %s %3u [%s]\n", number++, frame.isKey ? "I" : " ", frame.stepMs,
              ToString(time).c_str());
    maxStepMs = std::max(maxStepMs, frame.stepMs);
    totalMs += frame.stepMs;
    return true;
  });
  out.Print("max ts = %u\navg ts = %s\n", maxStepMs, Decimal(totalMs / number).c_str());
}

// There is no record after a failure.
void PrintContents(TextWriter& out, bool collected, const FV_FrameContent* contents) {
  out.Print("frame content is %s\n", collected ? "okay" : "failed");
  if (!contents) return;
  out.Print("  key frame count = %u\n", contents->keyFrameCount);
  out.Print("  video frame count = %u\n", contents->videoFrameCount);
  out.Print("  audio frame count = %u\n", contents->audioFrameCount);
  out.Print("  total frame count = %u\n", contents->frameCount);
}

// A file that cannot be written is left out; the others go on.
void WriteKeyFrames(const std::string& datPath, ByteView image, Items items) {
  if (!platform::CreateFolders(KeyFrameFolder(datPath))) return;
  ForEachIBlock(image, items, [&](int number, const SectionView& section, int32_t i) {
    const std::string path = KeyFramePath(datPath, number);
    auto file = platform::File::Open(
        path, {.access = platform::Access::kWrite, .creation = platform::Creation::kAlways});
    if (file && !file->WriteAt(0, section.Data(i))) {
      static_cast<void>(file->Close());
      static_cast<void>(platform::Delete(path));
    }
    return true;
  });
}

bool CollectContents(ByteView image, Items items, FV_FrameContent*& contents) {
  const bool collected =
      ForEachIBlock(image, items, [&](int, const SectionView& section, int32_t i) {
        return ParseIBlockContent(contents, section.Data(i));
      });
  if (!collected) FV_SafeReleaseFrameContent(&contents);
  return collected;
}

void CollectTimestamps(ByteView image, Items items, std::u16string_view hostPath,
                       FV_VideoFrameTimestamp*& timestamps) {
  const bool collected = ForEachFrame(image, items, [&](const FrameEntry&, const _ZATIME& time) {
    return AppendFrameTimestamp(timestamps, hostPath, time);
  });
  if (!collected) FV_SafeReleaseVideoFrameTimestamp(&timestamps);
}

bool WriteOutputs(const std::string& path, const SoundDat& dat, ByteView image,
                  const ReportRequest& request) {
  const std::string reportPath = path + ".txt";
  if ((request.writeReport && !FitsMaxPath(reportPath)) ||
      (request.writeKeyFrames && !FitsMaxPath(KeyFramePath(path, 0)))) {
    return false;
  }
  std::optional<TextWriter> report;
  if (request.writeReport) {
    auto opened = TextWriter::Open(reportPath);
    if (!opened) return false;
    report.emplace(std::move(*opened));
  }

  const Items items = dat.tail.items;
  if (request.writeKeyFrames) WriteKeyFrames(path, image, items);
  const bool collected = request.contents && CollectContents(image, items, *request.contents);
  if (request.timestamps) CollectTimestamps(image, items, request.hostPath, *request.timestamps);
  if (!report) return true;

  PrintSections(*report, dat);
  PrintIBlocks(*report, image, items);
  PrintFrames(*report, image, items);
  if (request.contents) PrintContents(*report, collected, *request.contents);
  report->Write("\n");
  return static_cast<bool>(report->Close());
}

}  // namespace

bool ReportDat(const std::string& path, const SoundDat& dat, ByteView image,
               const ReportRequest& request) {
  const bool written = Guarded([&] { return WriteOutputs(path, dat, image, request); });
  if (!written) ReleaseRecords(request);
  return written;
}

void ReleaseRecords(const ReportRequest& request) {
  FV_SafeReleaseFrameContent(request.contents);
  FV_SafeReleaseVideoFrameTimestamp(request.timestamps);
}

}  // namespace fv
