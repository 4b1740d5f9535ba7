#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_fixture.h"
#include "support/wait.h"

namespace fv::test {

using enum FV_WriteResult;
using Kind = FrameSource::Kind;
using Report = ObservedHub::Report;

inline constexpr uint32_t kCodecH264 = FourCc("H264");
inline constexpr _ZATIME kNoon(2021, 3, 4, 12, 0, 0, 0);

using Dat = std::vector<FILE_TAIL_ITEM>;

// Holds every write to a dat until it is released or goes out of scope.
class StuckDisk {
 public:
  explicit StuckDisk(FakePlatform& platform);
  ~StuckDisk() { Release(); }

  [[nodiscard]] bool AwaitWriter() const;
  void Release();

 private:
  struct Gate {
    std::atomic<bool> open = false;
    std::atomic<bool> reached = false;
  };
  const std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// One location and one configured channel.
struct WritePath : RecordingFixture {
  WritePath() { AddLocation(); }

  // Starts the write path unless it has been started.
  std::unique_ptr<ChannelInput> Open(uint32_t codec, bool preRecording = false,
                                     std::string_view cameraName = "Gate");

  // The sections of a dat, which is expected to pass every mode of the verifier.
  static Dat Verified(const std::string& path);
  // Stops, expects all memory to be back, and returns the announced dats, verified.
  std::vector<Dat> Finish();

  const ChannelKey channel = AddChannel(1);
  ChecksumMethod checksum = ChecksumMethod::kCrc32;
  bool started = false;
};

// One field of each section.
template <class Section, class Field>
std::vector<Field> Each(const std::vector<Section>& sections, Field Section::*field) {
  std::vector<Field> values;
  for (const Section& section : sections) values.push_back(section.*field);
  return values;
}

// The I-block counts of each dat's sections.
using Shape = std::vector<std::vector<int32_t>>;
Shape ShapeOf(const std::vector<Dat>& dats);

// The FrameSource's numbers of the frames in a dat of a real codec, whose payloads are checked.
std::vector<uint64_t> FrameNumbers(const std::string& path);

// first, first + 1, ... end - 1
std::vector<uint64_t> Numbers(uint64_t first, uint64_t end);

}  // namespace fv::test
