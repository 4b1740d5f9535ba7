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

struct Pass {
  _ZATIME start;
  int sections;
};

// Records sections of five minutes, each pass from its start, and opens the source to be tested.
class BrowseWindowTest : public ::testing::TestWithParam<IndexSource> {
 protected:
  void Record(std::initializer_list<Pass> passes) {
    ASSERT_TRUE(m_recorder.Start());
    {
      Camera camera(
          m_recorder.Library(), Channel(0),
          {.start = passes.begin()->start, .frameStepMs = kMsPerMinute, .framesPerIBlock = 5});
      for (const Pass& pass : passes) {
        camera.JumpTo(pass.start);
        ASSERT_TRUE(camera.Record(pass.sections));
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.FileNotices().size() == passes.size(); }));
    m_recorder.Reload();
    ASSERT_TRUE(GetParam() == kSourceAutarky ? m_recorder.StartAutarky(m_recorder.locations)
                                             : m_recorder.Start());
  }

  std::vector<OverviewRecord> Browse(const _ZATIME& begin, const _ZATIME& end) {
    return Player(m_recorder.Library(), Channel(0), GetParam()).Browse(begin, end);
  }

  Recorder m_recorder;
};

INSTANTIATE_TEST_SUITE_P(, BrowseWindowTest, ::testing::Values(kSourceMain, kSourceAutarky),
                         [](const auto& param) {
                           return std::string(param.param == kSourceMain ? "Main" : "Autarky");
                         });

// Sections of five minutes, from 00:00 to 02:00; then the clock goes back to 01:00 and records
// for another hour.
TEST_P(BrowseWindowTest, AfterTheClockWentBackTheDatsInBetweenComeWhole) {
  ASSERT_NO_FATAL_FAILURE(Record({{At(0, 0), 24}, {At(1, 0), 12}}));

  const _ZATIME begin = At(0, 0);
  const _ZATIME end = At(1, 29, 59, 999);
  const std::vector<OverviewRecord> rows = Browse(begin, end);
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

// Three passes: 00:00 to 01:00, then 00:20 to 00:40, then 00:10 to 00:20, each in a dat of its
// own. Source 0 walks the dats in the order of recording, source 1 in that of their start times.
TEST_P(BrowseWindowTest, DatsComeInTheOrderOfTheirIds) {
  ASSERT_NO_FATAL_FAILURE(Record({{At(0, 0), 12}, {At(0, 20), 4}, {At(0, 10), 2}}));

  const auto pass = [](int fromMinute, int toMinute) {
    std::vector<_ZATIME> starts;
    for (int minute = fromMinute; minute < toMinute; minute += 5)
      starts.push_back(At(0, 0) + minute * kMsPerMinute);
    return starts;
  };
  const std::vector<_ZATIME> first = pass(0, 60);
  const std::vector<_ZATIME> second = pass(20, 40);
  const std::vector<_ZATIME> third = pass(10, 20);
  std::vector<_ZATIME> expected = first;
  for (const auto& next :
       GetParam() == kSourceMain ? std::vector{second, third} : std::vector{third, second}) {
    expected.insert(expected.end(), next.begin(), next.end());
  }
  std::vector<_ZATIME> starts;
  for (const OverviewRecord& row : Browse(At(0, 0), At(0, 59, 59, 999))) {
    starts.push_back(row.startClock);
  }
  EXPECT_EQ(starts, expected);
}

}  // namespace
}  // namespace fv::test
