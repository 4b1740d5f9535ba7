#include "recording/write_path_fixture.h"

#include <algorithm>
#include <numeric>

#include "verify/file_verifier.h"

namespace fv::test {

StuckDisk::StuckDisk(FakePlatform& platform) {
  platform.Observe([gate = m_gate](FileCall call, const std::string& path) {
    const bool writes = call == FileCall::kWrite || call == FileCall::kWritePieces;
    if (!writes || !path.ends_with(".d")) return;
    gate->reached = true;
    gate->open.wait(false);
  });
}

bool StuckDisk::AwaitWriter() const {
  return WaitUntil([this] { return m_gate->reached.load(); });
}

void StuckDisk::Release() {
  m_gate->open = true;
  m_gate->open.notify_all();
}

std::unique_ptr<ChannelInput> WritePath::Open(uint32_t codec, bool preRecording,
                                              std::string_view cameraName) {
  if (!std::exchange(started, true)) FV_CHECK(StartRecording());
  auto input = receiver.OpenChannel(
      {channel, codec, cameraName, static_cast<uint32_t>(checksum), 77, preRecording});
  FV_CHECK(input != nullptr);
  return input;
}

Dat WritePath::Verified(const std::string& path) {
  CZaFileVerifier verifier;
  for (const VerifyMode mode : {VerifyMode::kTail, VerifyMode::kSections, VerifyMode::kFrames,
                                VerifyMode::kDigests, VerifyMode::kWholeImage}) {
    const VerifyResult result = verifier.VerifyDescribed(path, mode);
    EXPECT_TRUE(result.IsSound()) << "mode " << static_cast<int>(mode) << ": " << path;
    EXPECT_EQ(result.dataIntact, mode >= VerifyMode::kDigests);
  }
  return {verifier.Items().begin(), verifier.Items().end()};
}

std::vector<Dat> WritePath::Finish() {
  StopRecording();
  started = false;
  EXPECT_EQ(pools.bufPool->Used() + pools.smallArrayPool->Used() + pools.largeArrayPool->Used() +
                pools.cyclicBufferPool->Used() + pools.filePool.Used(),
            0u);
  std::vector<Dat> dats;
  for (const FileNotice& notice : reports.FileNotices()) dats.push_back(Verified(notice.path));
  return dats;
}

Shape ShapeOf(const std::vector<Dat>& dats) {
  Shape shape;
  for (const Dat& dat : dats) shape.push_back(Each(dat, &FILE_TAIL_ITEM::iblock_count));
  return shape;
}

std::vector<uint64_t> FrameNumbers(const std::string& path) {
  CZaFileVerifier verifier;
  int32_t sections = 0;
  FV_FrameContent* content = nullptr;
  EXPECT_TRUE(verifier.VerifyAndReport(ToUtf16(path).c_str(), 0, 0, &sections, &content, nullptr));
  std::vector<uint64_t> numbers;
  for (uint32_t i = 0; content != nullptr && i < content->frameCount; ++i) {
    const _FV_FrameDetail& frame = content->frames[i];
    const std::vector<uint8_t> filler(frame.payloadSize, static_cast<uint8_t>(frame.codec_value()));
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), frame.payload)) << "frame " << i;
    numbers.push_back(frame.codec_value());
  }
  FV_SafeReleaseFrameContent(&content);
  return numbers;
}

std::vector<uint64_t> Numbers(uint64_t first, uint64_t end) {
  std::vector<uint64_t> numbers(end - first);
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

}  // namespace fv::test
