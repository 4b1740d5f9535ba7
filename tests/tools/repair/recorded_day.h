#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "format/idx_header.h"
#include "format/idx_item.h"
#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {

// A stopped recorder with one day of one channel on disk, and the means to damage that.
class RecordedDay {
 public:
  static constexpr int kSectionsPerDat = 2;
  static constexpr uint32_t kItemSize = IdxItemSize(5, 25);
  static constexpr uint32_t kFirstItemPos = IdxItemsPos(Form::kLong);
  // The slot of kFootageStart.
  static constexpr uint32_t kSlotPos = IdxHeaderSize(Form::kLong) + 40 * 32;

  explicit RecordedDay(int dats = 5) {
    EXPECT_TRUE(recorder.Start());
    for (int i = 0; i < dats; ++i) RecordDat();
    recorder->StopService();
  }

  // `datsPerDay` dats on each of `count` days, a day apart.
  struct Days {
    int count = 1;
    int datsPerDay = 1;
  };
  explicit RecordedDay(Days days) {
    EXPECT_TRUE(recorder.Start());
    for (int day = 0; day < days.count; ++day) {
      for (int dat = 0; dat < days.datsPerDay; ++dat) RecordDat();
      clockOffsetMs += kMsPerDay;
    }
    recorder->StopService();
  }

  // The service must run.
  void RecordDat() {
    const Footage clip = RecordClip(recorder.Library(), Channel(0), 5 * kSectionsPerDat,
                                    {.start = kFootageStart + clockOffsetMs});
    footage.insert(footage.end(), clip.begin(), clip.end());
    clockOffsetMs += 10'000;
  }

  // Loads the library anew and waits for its repair.
  [[nodiscard]] bool Restart() {
    recorder.Reload();
    m_logStart = recorder.LogText().size();
    return recorder.Start() && recorder.AwaitRepair();
  }
  std::string LogSinceRestart() { return recorder.LogText().substr(m_logStart); }
  Footage Play() { return Player(recorder.Library(), Channel(0)).PlayForward(); }

  // The footage without that of one dat.
  Footage FootageWithout(int dat) const {
    constexpr int kFramesPerDat = 25 * kSectionsPerDat;
    Footage rest = footage;
    rest.erase(rest.begin() + dat * kFramesPerDat, rest.begin() + (dat + 1) * kFramesPerDat);
    return rest;
  }

  size_t Count(const char* extension) const { return FileNames(recorder.Root(), extension).size(); }
  std::string Dat(size_t number) const { return PathOf(".d", number); }
  std::string Idx(size_t number = 0) const { return PathOf(".i", number); }

  static void Zero(const std::string& path, uint64_t position, size_t size) {
    PatchFile(path, position, std::vector<uint8_t>(size));
  }
  void PatchIdx(uint32_t position, uint32_t word, size_t number = 0) const {
    PatchFile(Idx(number), position, AsBytes(word));
  }

  // Leaves the volume room for no further file, and no spare.
  void FillVolume() {
    const std::string& root = recorder.Root();
    for (const std::string& spare : FileNames(root, ".t"))
      std::filesystem::remove(root + "/" + spare);
    platform.SetVolumeSize(root, FileNames(root).size() * kStorageFileSize);
  }

  // As if the host had died before it could close the dat.
  void Unclose(size_t dat) const {
    Zero(Dat(dat), 0, sizeof(DatHeader));
    Zero(Dat(dat), TailPos(Form::kLong, kSectionsPerDat), TailSize(Form::kLong, kSectionsPerDat));
  }

  // The dumper's report, with plain line ends.
  std::string Dump(size_t number = 0) const {
    IIdxDumper* const dumper = CreateIdxDumper();
    EXPECT_EQ(dumper->Dump(ToUtf16(Idx(number)).c_str()), 1);
    DestroyIdxDumper(dumper);
    std::string report = ReadFile(Idx(number) + ".txt");
    std::erase(report, '\r');
    return report;
  }

  FakePlatform platform;
  Recorder recorder;
  Footage footage;
  uint32_t clockOffsetMs = 0;  // of the next dat

 private:
  std::string PathOf(const char* extension, size_t number) const {
    return recorder.Root() + "/" + FileNames(recorder.Root(), extension).at(number);
  }

  size_t m_logStart = 0;
};

// Whether the log has a line that holds each of the pieces, reported with `kind`.
inline bool HasReport(const std::string& log, NotifyKind kind,
                      std::initializer_list<std::string> pieces) {
  const std::string site = "[" + std::to_string(static_cast<int>(kind)) + " @ ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto holds = [&](const std::string& piece) {
      return line.find(piece) != std::string::npos;
    };
    if (line.find(site) != std::string::npos && std::all_of(pieces.begin(), pieces.end(), holds))
      return true;
  }
  return false;
}

inline auto IsCleanDump() {
  using namespace testing;
  return AllOf(Not(HasSubstr("(X)")), Not(HasSubstr("NO")), EndsWith("Start Pos: YES\n"));
}

}  // namespace fv::test
