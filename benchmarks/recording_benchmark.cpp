// The write path at full speed, against the plainest way of getting the same bytes into files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "benchmark.h"
#include "support/recording_fixture.h"
#include "support/wait.h"

namespace fv::bench {
namespace {

constexpr int kChannels = 16;
constexpr int kIBlocksPerChannel = 40;  // of 1 MiB: one dat each
// Sixteen frames of 64 KiB fill one 1 MiB IBlock, so this and kPieceBytes must change together.
constexpr int kFramesPerIBlock = 16;
constexpr uint32_t kPieceBytes = 64 * kKiB;  // a frame with its header
constexpr uint32_t kFrameHeaderBytes = 32;
// 16 channels of 40 MiB make 640 MiB a round. Feed and PwriteSeconds loop over the same constants,
// so one total serves both rates.
constexpr double kTotalMiB = kChannels * kIBlocksPerChannel;
constexpr int kRounds = 3;

// Sends one channel's 640 frames, the first of each 16 as a key frame. The channels' threads share
// the payload, which is only read and must hold at least 65504 bytes, a piece less its header.
void Feed(IChannelInput& input, const std::vector<uint8_t>& payload) {
  FV_Frame frame{.data = payload.data(),
                 .size = kPieceBytes - kFrameHeaderBytes,
                 .time = {2021, 3, 4, 12, 0, 0, 0}};
  for (int i = 0; i < kIBlocksPerChannel * kFramesPerIBlock; ++i) {
    frame.isKeyFrame = i % kFramesPerIBlock == 0;
    frame.time += 62;
    FV_WriteResult result;
    // No frame is dropped when the path is busy: the same one is offered again after a pause, and
    // that waiting counts in the measured time.
    while ((result = input.WriteFrame(&frame)) == FV_WriteResult::kBusy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Require(result == FV_WriteResult::kTaken, "every frame is taken");
  }
}

// From the first frame to the last closed dat; making the files is part of it.
double RecordSeconds(test::RecordingFixture& path, ChecksumMethod method,
                     const std::vector<uint8_t>& payload) {
  // Notices pile up over the rounds, so each round counts from here: with 16 already there, it
  // waits for 32.
  const size_t announced = path.reports.FileNotices().size();
  const double seconds = Seconds([&] {
    std::vector<std::jthread> cameras;
    for (const channel_info& row : path.channels) {
      auto input = path.receiver.OpenChannel(
          {row.channel, FourCc("H264"), "Camera", static_cast<uint32_t>(method)});
      Require(input != nullptr, "the channel opens");
      cameras.emplace_back([&payload, channel = std::move(input)] {
        Feed(*channel, payload);
        Require(channel->Close(), "the channel closes");
      });
    }
    // Clearing joins the threads, so each Close has returned before the wait on the pool begins.
    // Both waits are timed.
    cameras.clear();
    Require(test::WaitUntil([&] { return path.pools.filePool.Used() == 0; }), "the dats close");
  });
  const auto allAnnounced = [&] {
    return path.reports.FileNotices().size() == announced + kChannels;
  };
  // Not timed, but needed before the unlinking, which takes its paths from the notices. A late one
  // would also upset the next round's starting count.
  Require(test::WaitUntil(allAnnounced), "every dat is announced");
  // As with the yardstick, no round inherits the unwritten pages of the one before.
  for (const FileNotice& notice : path.reports.FileNotices()) unlink(notice.path.c_str());
  return seconds;
}

// Fills the files one after another on a single thread, without syncing. Opening and allocating
// come before the clock starts, unlike in RecordSeconds.
double PwriteSeconds(const std::vector<uint8_t>& piece) {
  const test::TempFolder folder;
  std::vector<int> files;
  for (int i = 0; i < kChannels; ++i) {
    // A failed open yields -1, which posix_fallocate refuses, so the check below covers both
    // calls.
    files.push_back(open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600));
    Require(posix_fallocate(files.back(), 0, kStorageFileSize) == 0, "the file is allocated");
  }
  return Seconds([&] {
    for (const int file : files) {
      for (off_t i = 0; i < kIBlocksPerChannel * kFramesPerIBlock; ++i) {
        Require(pwrite(file, piece.data(), kPieceBytes, i * kPieceBytes) == kPieceBytes, "pwrite");
      }
      close(file);
    }
  });
}

// The shortest round decides: 0.5 s would give 640 / 0.5 = 1280 MiB/s.
template <class Round>
double BestMiBPerSecond(Round round) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < kRounds; ++i) best = std::min(best, round());
  return kTotalMiB / best;
}

void MeasureRecording() {
  const std::vector<uint8_t> bytes = test::RandomBytes(kPieceBytes);
  // One write path serves all rounds: a recorder maps its memory once and then runs for months.
  test::RecordingFixture path;
  path.parameters.MaxChannelCount = kChannels;
  path.BuildPools();
  path.AddLocation();
  for (int i = 0; i < kChannels; ++i) path.AddChannel(i);
  Require(path.StartRecording(), "the write path starts");

  const auto record = [&](const char* name, ChecksumMethod method) {
    const double rate = BestMiBPerSecond([&] { return RecordSeconds(path, method, bytes); });
    PrintFigure(name, rate);
    return rate;
  };
  record("record_none_mib_s", ChecksumMethod::kNone);
  record("record_md5_mib_s", ChecksumMethod::kMd5);
  record("record_crc32_mib_s", ChecksumMethod::kCrc32);
  const double recorded = record("record_xor_mib_s", ChecksumMethod::kXor);
  const double written = BestMiBPerSecond([&] { return PwriteSeconds(bytes); });
  PrintFigure("pwrite_mib_s", written);
  PrintFigure("record_vs_pwrite", recorded / written);
}

const Topic kTopic("recording", MeasureRecording);

}  // namespace
}  // namespace fv::bench
