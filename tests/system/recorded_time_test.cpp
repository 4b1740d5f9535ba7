// Which quarter hours and days count as recorded: those that some section reaches into, from its
// start to its end, whichever dat holds it.

#include <gmock/gmock.h>

#include "foundation/time.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::ElementsAre;

struct Source {
  const char* name;
  IndexSource index;
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

constexpr _ZATIME At(uint16_t day, uint16_t hour, uint16_t minute, uint16_t second = 0) {
  return {2024, 5, day, hour, minute, second, 0};
}

// A section takes five seconds. On the 17th one starts at 10:29:58 and one, of a single I-block, at
// 23:59:58, so both run into the next quarter hour, the second into the 18th within its dat. On the
// 19th the clock steps from 02:00 to 03:00 while one dat records, with a section on either side of
// the step.
class RecordedTimeTest : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_recorder.Start());
    RecordClip(Library(), Channel(0), 5, {.start = At(17, 10, 29, 58)});
    RecordClip(Library(), Channel(0), 1, {.start = At(17, 23, 59, 58), .framesPerIBlock = 25});
    {
      Camera camera(Library(), Channel(0), {.start = At(19, 1, 59, 50)});
      ASSERT_TRUE(camera.Record(5));
      camera.JumpTo(At(19, 3, 0));
      ASSERT_TRUE(camera.Record(5));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.FileNotices().size() == 3; }));
    m_recorder.Reload();
    ASSERT_TRUE(GetParam().index == kSourceAutarky ? m_recorder.StartAutarky(m_recorder.locations)
                                                   : m_recorder.Start());
    ASSERT_EQ(Player(Library(), Channel(0), GetParam().index).Sections().size(), 4U);
  }

  IFramevault& Library() { return m_recorder.Library(); }

  // As the hosting guide says: a browse of the window, or else the section before the next one
  // (the newest where none follows), which may run into the quarter hour of `begin`.
  bool HostFindsASectionReachingInto(const _ZATIME& begin, const _ZATIME& end) {
    Player player(Library(), Channel(0), GetParam().index);
    if (!player.Browse(begin, end).empty()) return true;
    OverviewRecord before{};
    uint32_t count = 0;
    const std::vector<OverviewRecord> later = player.Browse(begin, At(31, 0, 0));
    if (!later.empty()) {
      EXPECT_EQ(Library().ListItems(player.Query(), later.front().datId, later.front().sectionIndex,
                                    1, 1, 0, &before, 1, &count),
                1);
    } else {
      uint64_t datId = 0;
      uint32_t newest = 0;
      EXPECT_EQ(Library().GetDatExtent(player.Query(), &datId, &newest, nullptr), 1);
      EXPECT_EQ(Library().ListItems(player.Query(), datId, newest, 0, 0, 0, &before, 1, &count), 1);
    }
    _ZATIME quarter = begin;
    quarter.wMinute = static_cast<uint16_t>(begin.wMinute / 15 * 15);
    quarter.wSecond = 0;
    quarter.wMilliseconds = 0;
    return count == 1 && before.startClock + before.durationMs > quarter;
  }

  Recorder m_recorder;
};

INSTANTIATE_TEST_SUITE_P(, RecordedTimeTest,
                         ::testing::Values(Source{"Main", kSourceMain},
                                           Source{"Autarky", kSourceAutarky}),
                         ::testing::PrintToStringParamName());

TEST_P(RecordedTimeTest, AQuarterHourIsRecordedWhenASectionReachesIntoIt) {
  const struct {
    _ZATIME begin;
    _ZATIME end;
    bool recorded;
  } cases[] = {
      {At(17, 10, 30), At(17, 10, 44, 59), true},  // the section of 10:29:58 runs on
      {At(17, 10, 45), At(17, 11, 29), false},
      {At(18, 0, 0), At(18, 0, 10), true},  // past midnight
      {At(18, 0, 15), At(18, 23, 59), false},
      {At(19, 2, 0), At(19, 2, 45), false},  // inside the step, in one dat
      {At(19, 1, 45), At(19, 1, 59), true},
      {At(19, 3, 0), At(19, 3, 14), true},
  };
  const ChannelKey channel = Channel(0);
  for (const auto& [begin, end, recorded] : cases) {
    SCOPED_TRACE(ToString(begin));
    int32_t answers[] = {9, 9};
    ASSERT_EQ(Library().HasRecord(GetParam().index, 0, nullptr, 0, &begin, &end, answers, 1), 1);
    ASSERT_EQ(Library().HasRecord(GetParam().index, 1, &channel, 1, &begin, &end, answers + 1, 1),
              1);
    EXPECT_THAT(answers, ElementsAre(recorded, recorded));
    EXPECT_EQ(HostFindsASectionReachingInto(begin, end), recorded);
  }
}

TEST_P(RecordedTimeTest, ADayIsRecordedWhenASectionRunsIntoIt) {
  const auto days = [&](const _ZATIME* from, int bias) {
    std::vector<_ZATIME> listed(8);
    uint32_t copied = 0;
    EXPECT_EQ(Library().GetRecordDays(GetParam().index, 0, nullptr, 0, from != nullptr, from, bias,
                                      listed.data(), 8, nullptr, &copied),
              1);
    listed.resize(copied);
    return listed;
  };
  EXPECT_THAT(days(nullptr, 0), ElementsAre(At(17, 0, 0), At(18, 0, 0), At(19, 0, 0)));
  // With the calendar an hour ahead, the section of 23:59:58 lies on the 18th alone.
  const _ZATIME from = At(18, 0, 0) - kMsPerHour;
  EXPECT_THAT(days(&from, 60), ElementsAre(At(18, 0, 0), At(19, 0, 0)));
}

}  // namespace
}  // namespace fv::test
