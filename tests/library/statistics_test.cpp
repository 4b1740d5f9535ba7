/*
 * Checks the flow figures at two levels: first a FlowWindow alone on a clock that the test moves,
 * then the statistics of a whole library. The library tests record known amounts through a Camera,
 * read them back through a Player and compare the byte counts. Counting has to be enabled while
 * the service runs, and taking a report starts the counts anew, so the order of recording, waiting
 * and reporting decides what each report contains. Highest and lowest rates outlast a report until
 * they are reset.
 */
#include <gmock/gmock.h>

#include "foundation/text.h"
#include "library/flow_window.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

TEST(FlowWindowTest, EachReportCoversItsOwnWindowAndIdleOnesLeaveTheExtremes) {
  FakePlatform platform;
  FlowWindow window;
  FvFlowFigures flow;
  // Each window lasts 1,000,000 ms, which is 1000 s, so 10,000, 2000 and 5000 MiB come to rates of
  // 10, 2 and 5.
  const auto report = [&](uint64_t mebibytes) {
    platform.Advance(1'000'000);  // so that the time the test itself takes does not show
    window.Close({{mebibytes * kMiB, flow}});
  };
  report(10'000);
  report(2000);
  report(5000);
  EXPECT_NEAR(flow.rate, 5, 0.1);
  // An idle window has a rate of 0 but does not count as the lowest, which stays at 2.
  report(0);
  EXPECT_EQ(flow.rate, 0);
  EXPECT_NEAR(flow.highestRate, 10, 0.1);
  EXPECT_NEAR(flow.lowestRate, 2, 0.1);

  window.Reset();
  report(0);
  EXPECT_EQ(flow.highestRate, 0);
  // A window of no length is taken as one millisecond: 1 MiB in 1 ms is 1000 MiB per second, and
  // nothing is divided by zero.
  EXPECT_EQ(FlowRate(kMiB, 0), 1000);
}

class StatisticsTest : public ::testing::Test {
 protected:
  // Takes every report.
  FvStatisticsRecord Report() {
    FvStatisticsRecord record;
    EXPECT_TRUE(
        m_recorder->GetMemoryStatistics(&record, 0, nullptr, nullptr) &&
        m_recorder->GetInputStatistics(&record, 0, nullptr, nullptr, &m_row, 1, nullptr, nullptr) &&
        m_recorder->GetOutputStatistics(&record, 0, nullptr, nullptr) &&
        m_recorder->GetReminderStatistics(&record, 0, nullptr, nullptr) &&
        m_recorder->GetIndexStatistics(&record, 0, nullptr, nullptr, nullptr) &&
        m_recorder->GetRemoteStatistics(&record, 0, nullptr));
    return record;
  }

  Recorder m_recorder;
  ChannelInputRow m_row;
};

TEST_F(StatisticsTest, BytesAreCountedOnlyWhileEnabledAndOnlyOnce) {
  constexpr uint32_t kFrameBytes = 1024;
  // 25 frames of 32 + 1024 bytes make 26,400.
  constexpr uint64_t kStoredBytes = 25 * (32 + kFrameBytes);  // of a section
  EXPECT_EQ(m_recorder->EnableStatistics(1), 0);
  ASSERT_TRUE(m_recorder.Start());
  Camera camera(m_recorder.Library(), Channel(0), {.frameBytes = kFrameBytes});
  Player player(m_recorder.Library(), Channel(0));
  // This gives 30 frames, of which 25 fill the first section and become readable. The other five
  // wait in the open one.
  ASSERT_TRUE(camera.Record(6) && player.AwaitFrames(25));
  FvStatisticsRecord record = Report();
  EXPECT_EQ(record.input.bytes + record.output.bytes + record.indexWrite.bytes, 0U);

  ASSERT_EQ(m_recorder->EnableStatistics(1), 1);
  // Another 25 frames make 55 and complete the second section at 50. Input counts the 25 new
  // frames, 25,600 bytes, while output counts the whole section, including the five frames taken
  // in before counting began.
  ASSERT_TRUE(camera.Record(5) && player.AwaitFrames(50));
  player.PlayForward();
  record = Report();
  EXPECT_EQ(record.input.bytes, 25 * kFrameBytes);
  EXPECT_EQ(std::tuple(m_row.channel, m_row.bytes, m_row.rate),
            std::tuple(Channel(0), record.input.bytes, record.input.rate));
  EXPECT_EQ(record.output.bytes, kStoredBytes);
  EXPECT_GT(record.outputAux.bytes, 0U);
  EXPECT_GT(record.indexWrite.bytes, 0U);
  EXPECT_GT(record.indexRead.bytes, 0U);
  // Playing forward reads both sections, at least 52,800 bytes. The next report finds none of them
  // left.
  EXPECT_GE(record.payloadRead.bytes, 2 * kStoredBytes);
  EXPECT_EQ(Report().payloadRead.bytes, 0U);

  EXPECT_GT(Report().input.highestRate, 0);
  ASSERT_EQ(m_recorder->ResetStatistics(), 1);
  EXPECT_EQ(Report().input.highestRate, 0);
}

TEST_F(StatisticsTest, AFrameWithoutItsKeyFrameIsCountedAsDropped) {
  ASSERT_TRUE(m_recorder.Start());
  m_recorder->EnableStatistics(1);
  Camera camera(m_recorder.Library(), Channel(0));
  const uint8_t bytes[100] = {};
  const FV_Frame orphan{.data = bytes, .size = sizeof(bytes), .time = kFootageStart};
  ASSERT_EQ(camera.Input()->WriteFrame(&orphan), FV_WriteResult::kDropped);
  // The refused frame counts as input and as dropped, both in the total and in the channel's row.
  const FvStatisticsRecord record = Report();
  EXPECT_EQ(std::tuple(record.input.bytes, record.inputDropped.bytes, m_row.droppedBytes),
            std::tuple(sizeof(bytes), sizeof(bytes), sizeof(bytes)));
}

TEST_F(StatisticsTest, PreRecordedBytesAreCountedOutToTheStoreAndBack) {
  ASSERT_TRUE(m_recorder.Start());
  m_recorder->EnableStatistics(1);
  Camera camera(m_recorder.Library(), Channel(0), {.frameBytes = 100'000, .preRecording = true});
  ASSERT_TRUE(camera.Record(5));
  const FvStatisticsRecord buffering = Report();
  EXPECT_GT(buffering.reminderWrite.bytes, 0U);
  EXPECT_EQ(buffering.reminderRead.bytes, 0U);
  EXPECT_GE(buffering.memory.used, int64_t{kMiB});

  // Leaving pre-recording sends the buffered frames on to be recorded, so all that was written to
  // the store must be read back from it.
  ASSERT_EQ(camera.Input()->SetPreRecording(0), 1);
  ASSERT_TRUE(camera.Close());  // after the reminder worker has written the buffer
  EXPECT_GE(Report().reminderRead.bytes, buffering.reminderWrite.bytes);

  // The last section's tables stay in use until the index has taken it.
  const int64_t peak = Report().memory.peakAllocated;
  EXPECT_TRUE(WaitUntil([&] {
    // The index takes the section in its own time, so the compaction is repeated until it has
    // something to release.
    m_recorder->CompactMemory(0);
    return Report().memory.allocated < peak;
  }));
}

TEST_F(StatisticsTest, TextsAreCutToTheirBuffersAndLogged) {
  ASSERT_TRUE(m_recorder.Start());
  FvStatisticsRecord record;
  ZaChar text[32] = u"untouched";
  // Without a record there is nothing to describe: the call succeeds and leaves the text alone.
  EXPECT_EQ(m_recorder->GetRemoteStatistics(nullptr, 32, text), 1);
  EXPECT_EQ(ToUtf8(text), "untouched");
  // The size includes the terminator, so 9 leaves room for the eight characters of "0.0000 /".
  EXPECT_EQ(m_recorder->GetRemoteStatistics(&record, 9, text), 1);
  EXPECT_EQ(ToUtf8(text), "0.0000 /");
  EXPECT_EQ(m_recorder->GetMemoryStatistics(&record, 32, text, nullptr), 1);
  EXPECT_THAT(ToUtf8(text), MatchesRegex(R"([0-9]+\.[0-9]{2} / [0-9]+\.[0-9]{2})"));

  EXPECT_EQ(m_recorder->LogStatistics(), 1);
  // Eleven lines of figures follow the heading and the remote one is the twelfth. The dots around
  // MBps stand for the brackets, which would otherwise need escaping.
  EXPECT_THAT(m_recorder.LogText(),
              ContainsRegex("Log Statistics\n([^\n]* / [^\n]*\n){11}"
                            "[^\n]*Remote Payload Read .MBps.: 0.0000 / 0.0000 / 0.0000\n"));
}

}  // namespace
}  // namespace fv::test
