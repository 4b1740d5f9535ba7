/*
 * Runs the write path from receiver to sinks and makes the frames to feed it. `FrameSource` builds
 * numbered frames and writes them to a channel input; finished sections and dats arrive at
 * `SinkRecorder`, which keeps copies of their descriptions under a mutex and replies with a
 * configurable answer.
 */
#include "support/recording_fixture.h"

#include <cstring>

#include "framevault/test_packets.h"
#include "support/wait.h"

namespace fv::test {

// The iblock table has one entry more than there are iblocks, so 3 iblocks need 4 entries, while
// the frame table matches its count exactly. The section is noted whatever `answer` says.
HandOver SinkRecorder::PostSection(WrittenSection section) {
  FV_CHECK(section.iblockTable->EntryCount() == section.info.iblock_count + 1);
  FV_CHECK(section.frameTable->EntryCount() == section.info.frame_count);
  std::lock_guard lock(m_mutex);
  m_sections.push_back(section.info);
  return answer;
}

HandOver SinkRecorder::PostFinishedFile(const ZaFileInfo& dat) {
  std::lock_guard lock(m_mutex);
  m_dats.push_back(dat);
  return answer;
}

std::vector<SectionInfo> SinkRecorder::Sections() const {
  std::lock_guard lock(m_mutex);
  return m_sections;
}

std::vector<ZaFileInfo> SinkRecorder::FinishedDats() const {
  std::lock_guard lock(m_mutex);
  return m_dats;
}

// Consumers start before the receiver that feeds them, and the first failure skips the rest.
bool RecordingFixture::StartRecording() {
  sectionCtrl.Init();
  return Start() && receiver.Init(parameters.MaxChannelCount) && writer.Start() && files.Start() &&
         receiver.Start();
}

// Input stops first, so the files can be closed and the writer can finish with nothing new
// arriving.
void RecordingFixture::StopRecording() {
  receiver.Stop();
  files.Stop();
  writer.Stop();
}

// Each call overwrites the one buffer. For the test codec, `frameSize` must be at least the size
// of the packet header, which is copied over the start of the fill.
const FV_Frame& FrameSource::Next(Kind kind) {
  const bool isAudio = kind == Kind::kAudio;
  const bool isKey = kind == Kind::kKey;
  m_bytes.resize(frameSize);
  std::memset(m_bytes.data(), static_cast<uint8_t>(m_sequence), m_bytes.size());
  if (IsTestCodec(m_codec)) {
    ZaTestPacketHdr header;
    header.Set(static_cast<int>(frameSize), isAudio, isKey, time, stepMs);
    header.sequence = m_sequence;
    std::memcpy(m_bytes.data(), &header, sizeof(header));
  }
  m_frame = {.data = m_bytes.data(),
             .size = frameSize,
             .time = time,
             .isKeyFrame = isKey,
             .isAudio = isAudio,
             .codecValue = m_sequence++};
  // Audio leaves the clock alone and so shares its time with the next video frame.
  if (!isAudio) time += stepMs;
  return m_frame;
}

// The frame is made once, so retries offer the same bytes and number. If the wait gives up, the
// result is still `kBusy`.
FV_WriteResult FrameSource::Send(IChannelInput& input, Kind kind) {
  const FV_Frame& frame = Next(kind);
  FV_WriteResult result = FV_WriteResult::kBusy;
  static_cast<void>(WaitUntil([&] {
    result = input.WriteFrame(&frame);
    return result != FV_WriteResult::kBusy;
  }));
  return result;
}

bool FrameSource::SendVideo(IChannelInput& input, int frames) {
  bool allTaken = true;
  for (int i = 0; i < frames; ++i) {
    // The count runs on across calls: with 25 frames per key, calls for 10 and then 20 frames put
    // the second key at index 15 of the second call.
    const Kind kind = m_videoFrames++ % framesPerKey == 0 ? Kind::kKey : Kind::kDelta;
    allTaken &= Send(input, kind) == FV_WriteResult::kTaken;
  }
  return allTaken;
}

}  // namespace fv::test
