/*
 * Records synthetic footage and plays it back to show that what comes out equals what went in.
 * Camera notes the frames that were taken, with bytes computed by FramePayload; Player finds the
 * sections through a query and reads their I-blocks, and ParseIBlock computes the same bytes again
 * to judge them. Frame equality includes `intact`, so comparing two Footages covers content too.
 */
#include "support/footage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "foundation/time.h"
#include "support/host_code.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

constexpr size_t kFrameHeaderBytes = sizeof(_FV_FrameDetail::header);
constexpr size_t kFrameAlignment = 16;
constexpr size_t kLargestIBlock = 16 << 20;
constexpr int32_t kSectionsPerPage = 100;

Footage Join(const std::vector<Footage>& iblocks) {
  Footage frames;
  for (const Footage& iblock : iblocks) frames.insert(frames.end(), iblock.begin(), iblock.end());
  return frames;
}

}  // namespace

// A window on one long random text: cheap, and different for every frame that a test compares.
std::span<const uint8_t> FramePayload(const ChannelKey& channel, int64_t timeMs, size_t size) {
  constexpr size_t kWindows = 1'000'003;
  constexpr size_t kLargestFrame = 2 << 20;
  // Longer than the windows by the largest frame, so that even the last start, 1'000'002, leaves
  // room for one. Being static, it keeps the returned spans valid after the call.
  static const std::vector<uint8_t> noise = RandomBytes(kWindows + kLargestFrame);
  // Frames 200 ms apart start 200 bytes apart, and device 2 starts 7919 bytes after device 1 at
  // the same time.
  const uint64_t start = (static_cast<uint64_t>(timeMs) + 7919U * channel.deviceId) % kWindows;
  return std::span(noise).subspan(start, std::min(size, kLargestFrame));
}

Footage ParseIBlock(const ChannelKey& channel, std::span<const uint8_t> data) {
  Footage frames;
  while (data.size() >= kFrameHeaderBytes) {
    _FV_FrameDetail detail{};
    std::memcpy(detail.header, data.data(), kFrameHeaderBytes);
    data = data.subspan(kFrameHeaderBytes);

    Frame frame{static_cast<int64_t>(detail.packet_time()), detail.packet_size(),
                detail.is_key_frame() != 0};
    const auto expected = FramePayload(channel, frame.timeMs, frame.size);
    // The size comes from the data itself, so it is held against what is left before memcmp reads
    // that far. An empty frame counts as damaged.
    frame.intact = frame.size > 0 && frame.size <= data.size() &&
                   std::memcmp(data.data(), expected.data(), expected.size()) == 0;
    frames.push_back(frame);
    // Payloads are padded to 16 bytes: 1001 take up 1008. A size beyond the end leaves nothing,
    // which ends the loop instead of running past the data.
    const size_t padded = (frame.size + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment;
    data = data.subspan(std::min(padded, data.size()));
  }
  return frames;
}

// Goes through epoch milliseconds, so that seconds carry over: 3600 turns 10:00:00 into 11:00:00.
CameraOptions StartingAt(int second, const _ZATIME& day) {
  return {.start = ZaTimeFromUNIXEpoch(ZaTimeToUNIXEpoch(day) + int64_t{second} * kMsPerSecond)};
}

void PrintTo(const Frame& frame, std::ostream* out) {
  *out << (frame.isKeyFrame ? "I" : "P") << frame.size << "@" << frame.timeMs
       << (frame.intact ? "" : " damaged");
}

Camera::Camera(IFramevault& library, const ChannelKey& channel, const CameraOptions& options)
    : m_channel(channel),
      m_options(options),
      m_input(FV_OpenChannel(&library, &channel, FV_CodecTag("H264"), options.name,
                             options.checksumMethod, 0, options.preRecording)),
      m_nextMs(ZaTimeToUNIXEpoch(options.start)) {}

bool Camera::Record(int iblocks) {
  if (m_input == nullptr) return false;
  for (int i = 0; i < iblocks * m_options.framesPerIBlock; ++i) {
    // The count restarts with each call, so each opens with a key frame. With five frames per
    // I-block, Record(2) puts keys at 0 and 5.
    const Frame frame{m_nextMs, m_options.frameBytes, i % m_options.framesPerIBlock == 0};
    const auto payload = FramePayload(m_channel, frame.timeMs, frame.size);
    const FV_Frame offered{.data = payload.data(),
                           .size = static_cast<uint32_t>(payload.size()),
                           .time = ZaTimeFromUNIXEpoch(frame.timeMs),
                           .isKeyFrame = frame.isKeyFrame};
    FV_WriteResult result{};
    // A busy channel is offered the same frame again. If it stays busy until the wait gives up,
    // the check below returns false, with neither list nor clock moved on.
    EXPECT_TRUE(WaitUntil([&] {
      result = m_input->WriteFrame(&offered);
      return result != FV_WriteResult::kBusy;
    }));
    if (result != FV_WriteResult::kTaken) return false;
    const HostCode host;
    m_recorded.push_back(frame);
    m_nextMs += m_options.frameStepMs;
  }
  return true;
}

// The member is cleared before the call, so that the destructor, which closes as well, cannot hand
// over the same channel twice.
bool Camera::Close() { return FV_CloseChannel(std::exchange(m_input, nullptr)) == 1; }

Footage RecordClip(IFramevault& library, const ChannelKey& channel, int iblocks,
                   const CameraOptions& options) {
  Camera camera(library, channel, options);
  EXPECT_TRUE(camera.Record(iblocks));
  EXPECT_TRUE(camera.Close());
  return camera.Recorded();
}

Player::Player(IFramevault& library, const ChannelKey& channel, IndexSource source)
    : m_library(library), m_channel(channel), m_query(library.OpenQuery(&channel, source)) {}

// Backward from the newest, which needs no knowledge of the times.
std::vector<OverviewRecord> Player::Sections() {
  std::vector<OverviewRecord> sections;
  uint64_t datId = 0;
  uint32_t sectionIndex = 0;
  EXPECT_EQ(m_library.GetDatExtent(m_query, &datId, &sectionIndex, nullptr), 1);
  while (true) {
    OverviewRecord page[kSectionsPerPage];
    uint32_t count = 0;
    // The first page includes the newest section itself. Later ones start from a section already
    // held, which would otherwise be listed twice.
    EXPECT_EQ(
        m_library.ListItems(m_query, datId, sectionIndex, /*reverse=*/1,
                            /*exclusive=*/!sections.empty(), 0, page, kSectionsPerPage, &count),
        1);
    if (count == 0) return sections;
    // Pages come newest first, but within a page the oldest section leads, so each goes in front
    // and page[0] is where the next one starts.
    sections.insert(sections.begin(), page, page + count);
    datId = page[0].datId;
    sectionIndex = page[0].sectionIndex;
  }
}

std::vector<OverviewRecord> Player::Browse(const _ZATIME& begin, const _ZATIME& end) {
  std::vector<OverviewRecord> rows(kSectionsPerPage);
  uint64_t datId = 0;
  uint32_t count = 0;
  EXPECT_EQ(m_library.BrowseItems(m_query, &begin, &end, 0, &datId, &datId, rows.data(),
                                  kSectionsPerPage, nullptr, &count),
            1);
  rows.resize(count);
  return rows;
}

size_t Player::IndexedFrames() {
  size_t frames = 0;
  for (const OverviewRecord& section : Sections()) frames += section.frameCount;
  return frames;
}

bool Player::AwaitFrames(size_t count) {
  // A null query ends the wait at once and yields false. The count must match exactly, so a
  // surplus keeps it waiting too.
  return WaitUntil([&] { return m_query == nullptr || IndexedFrames() == count; }) &&
         m_query != nullptr;
}

Footage Player::PlayForward() { return Join(Play(Direction::kForward)); }

Footage Player::PlayBackward() {
  std::vector<Footage> iblocks = Play(Direction::kBackward);
  // Only the I-blocks came in reverse; the frames inside each already run forward.
  std::ranges::reverse(iblocks);
  return Join(iblocks);
}

Footage Player::PlaySection(const OverviewRecord& section) {
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kLargestIBlock);
  std::vector<Footage> iblocks;
  for (uint32_t i = 0; i < section.iblockCount; ++i) {
    _ZATIME time;
    uint32_t bytesRead = 0;
    EXPECT_EQ(
        m_library.ReadFrameAt(m_query, 1, section.datId, section.sectionIndex, i, &time, nullptr,
                              nullptr, buffer.get(), kLargestIBlock, &bytesRead, nullptr),
        1);
    iblocks.push_back(ParseIBlock(m_channel, {buffer.get(), bytesRead}));
  }
  return Join(iblocks);
}

std::vector<Footage> Player::Play(Direction direction) {
  const std::vector<OverviewRecord> sections = Sections();
  if (sections.empty()) return {};
  const bool forward = direction == Direction::kForward;
  const OverviewRecord& first = forward ? sections.front() : sections.back();
  const auto step = forward ? &IFramevault::ReadNextFrame : &IFramevault::ReadPrevFrame;

  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kLargestIBlock);
  _ZATIME time;
  uint32_t bytesRead = 0;
  // Sets the query's position, from which the steps below go on. Backward play enters at the last
  // I-block of the newest section, index 4 of five.
  int result = m_library.ReadFrameAt(m_query, 1, first.datId, first.sectionIndex,
                                     forward ? 0 : first.iblockCount - 1, &time, nullptr, nullptr,
                                     buffer.get(), kLargestIBlock, &bytesRead, nullptr);
  std::vector<Footage> iblocks;
  while (result == 1 && bytesRead > 0) {
    iblocks.push_back(ParseIBlock(m_channel, {buffer.get(), bytesRead}));
    result = (m_library.*step)(m_query, 1, nullptr, nullptr, nullptr, &time, nullptr, nullptr,
                               buffer.get(), kLargestIBlock, &bytesRead, nullptr);
  }
  // The end of the footage is a success with zero bytes, so another result means that a read
  // failed.
  EXPECT_EQ(result, 1);
  return iblocks;
}

}  // namespace fv::test
