#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/codec.h"
#include "recording/data_receiver.h"
#include "recording/file_ctrl.h"
#include "recording/file_writer.h"
#include "recording/section_ctrl.h"
#include "support/storage_fixture.h"

namespace fv::test {

// Keeps what the write path hands on. Thread-safe.
class SinkRecorder final : public SectionSink, public FinishedDatSink {
 public:
  HandOver PostSection(WrittenSection section) override;
  void SetRecordingBusy(bool busy) override { recordingBusy = busy; }
  std::string UploadFolder() const override { return uploadFolder; }
  HandOver PostFinishedFile(const ZaFileInfo& dat) override;

  std::vector<SectionInfo> Sections() const;
  std::vector<ZaFileInfo> FinishedDats() const;

  std::string uploadFolder;
  std::atomic<HandOver> answer = HandOver::kAccepted;
  std::atomic<bool> recordingBusy = false;

 private:
  mutable std::mutex m_mutex;
  std::vector<SectionInfo> m_sections;
  std::vector<ZaFileInfo> m_dats;
};

// The whole write path on a real recycle control. Add locations and channels, then StartRecording.
struct RecordingFixture : StorageFixture {
  ~RecordingFixture() { StopRecording(); }

  [[nodiscard]] bool StartRecording();
  // Afterwards every dat is closed.
  void StopRecording();

  const RecordingServices services{hub, parameters, pools, recycle, registry, aliases};
  SinkRecorder sinks;
  CFileWriter writer{services, sinks, sinks};
  CFileCtrl files{services, writer};
  CZaSectionCtrl sectionCtrl{services, writer, files};
  CDataReceiver receiver{services, writer, sectionCtrl, sinks, memory};
};

// Makes the frames of one stream: test packets, or frames filled with the low byte of their number.
// The next video frame carries `time`.
class FrameSource {
 public:
  enum class Kind { kKey, kDelta, kAudio };

  FrameSource(uint32_t codec, const _ZATIME& start) : time(start), m_codec(codec) {}

  // Valid until the next call.
  const FV_Frame& Next(Kind kind);

  // Writes the next frame, again and again while the channel is busy.
  FV_WriteResult Send(IChannelInput& input, Kind kind);
  // Video frames with a key frame every `framesPerKey`. Whether all were taken.
  bool SendVideo(IChannelInput& input, int frames);

  _ZATIME time;
  uint32_t stepMs = 40;
  uint32_t frameSize = 1000;
  int framesPerKey = 25;

 private:
  const uint32_t m_codec;
  uint64_t m_sequence = 0;
  int m_videoFrames = 0;
  std::vector<uint8_t> m_bytes;
  FV_Frame m_frame;
};

}  // namespace fv::test
