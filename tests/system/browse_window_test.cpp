// What a browse returns after the clock was set back within its window: every section of the dats
// in between, whatever its time, so a host keeps the rows whose start lies in its window.

#include <gmock/gmock.h>

#include "foundation/time.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

constexpr _ZATIME At(uint16_t hour, uint16_t minute, uint16_t second = 0, uint16_t ms = 0) {
  return {2024, 5, 17, hour, minute, second, ms};
}

class BrowseWindowTest : public ::testing::TestWithParam<IndexSource> {};

INSTANTIATE_TEST_SUITE_P(, BrowseWindowTest, ::testing::Values(kSourceMain, kSourceAutarky),
                         [](const auto& param) {
                           return std::string(param.param == kSourceMain ? "Main" : "Autarky");
                         });

// Sections of five minutes, from 00:00 to 02:00; then the clock goes back to 01:00 and records
// for another hour.
TEST_P(BrowseWindowTest, AfterTheClockWentBackTheDatsInBetweenComeWhole) {
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  {
    Camera camera(recorder.Library(), Channel(0),
                  {.start = At(0, 0), .frameStepMs = kMsPerMinute, .framesPerIBlock = 5});
    ASSERT_TRUE(camera.Record(24));
    camera.JumpTo(At(1, 0));
    ASSERT_TRUE(camera.Record(12));
  }
  ASSERT_TRUE(WaitUntil([&] { return recorder.FileNotices().size() == 2; }));
  recorder.Reload();
  ASSERT_TRUE(GetParam() == kSourceAutarky ? recorder.StartAutarky(recorder.locations)
                                           : recorder.Start());

  const _ZATIME begin = At(0, 0);
  const _ZATIME end = At(1, 29, 59, 999);
  const std::vector<OverviewRecord> rows =
      Player(recorder.Library(), Channel(0), GetParam()).Browse(begin, end);
  std::vector<_ZATIME> starts;
  std::vector<_ZATIME> expected;
  for (const OverviewRecord& row : rows) starts.push_back(row.startClock);
  for (int minute = 0; minute < 120; minute += 5)
    expected.push_back(At(0, 0) + minute * kMsPerMinute);
  for (int minute = 60; minute < 90; minute += 5)
    expected.push_back(At(0, 0) + minute * kMsPerMinute);
  EXPECT_EQ(starts, expected);

  std::erase_if(starts, [&](const _ZATIME& start) { return start < begin || start > end; });
  EXPECT_EQ(starts.size(), 18U + 6U) << "the host's window";
}

}  // namespace
}  // namespace fv::test
