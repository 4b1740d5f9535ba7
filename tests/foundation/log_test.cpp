/*
 * Drives the log through its whole life: opening, filtering and formatting lines, rotating between
 * two files, and closing while a writer is blocked. Lines pass through a bounded queue to the
 * disk, so the tests close the log before they read its files.
 */
#include "foundation/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "foundation/text.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace fv {
namespace {

using namespace test;
using ::testing::ElementsAre;
using enum LogLevel;

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    m_log.SetMinLevel(kInfo);
    // Without the time prefix a line is one space, the text and CR LF, which the rotation
    // arithmetic relies on.
    m_log.SetPrefixEventTime(false);
  }

  FakePlatform m_fake;
  TempFolder m_folder;
  const std::string m_path = m_folder / "first.log";
  const std::string m_path2 = m_folder / "second.log";
  CZaLog m_log;
};

TEST_F(LogTest, OpenNeedsBothHalvesOfARotation) {
  EXPECT_FALSE(m_log.Open({.path = m_path, .path2 = m_path2}));
  EXPECT_FALSE(m_log.Open({.path = m_path, .sizeLimit = 10}));
  // A refused Open leaves the log closed, so writing fails and a correct Open can still follow.
  EXPECT_FALSE(m_log.Write(kInfo, "closed"));
  EXPECT_TRUE(m_log.Open({.path = m_path}));
  EXPECT_FALSE(m_log.Open({.path = m_path}));
}

TEST_F(LogTest, LinesAreFilteredCutAndPrefixed) {
  m_fake.SetLocalTime({2017, 2, 17, 10, 5, 0, 7});
  m_log.SetPrefixEventTime(true);
  m_log.SetPrefixWriteTime(true);
  m_log.SetPrefixThreadId(true);
  ASSERT_TRUE(m_log.Open({.path = m_path, .lineChars = 5}));
  // Being filtered out is not a failure: the call returns true and the line simply never appears.
  EXPECT_TRUE(m_log.Write(kVerbose, "dropped"));
  // Of these 18 characters 15 are kept when lineChars is 5.
  EXPECT_TRUE(m_log.Write(kInfo, "0123456789abcdefgh"));
  m_log.Close();
  EXPECT_EQ(ReadFile(m_path),
            Format("[2017/02/17 10:05:00.007][2017/02/17 10:05:00.007][00000][%04u] %s\r\n",
                   platform::CurrentThreadId(), "0123456789abcde"));
}

// The host names its log files, so a link there is followed, unlike a link among storage files.
TEST_F(LogTest, LogNamedThroughALinkReachesWhatTheLinkLeadsTo) {
  const std::string target = m_folder / "elsewhere.log";
  std::filesystem::create_symlink(target, m_path);
  ASSERT_TRUE(m_log.Open({.path = m_path}));
  EXPECT_TRUE(m_log.Write(kInfo, "kept"));
  m_log.Close();
  EXPECT_THAT(ReadFile(target), ::testing::EndsWith("kept\r\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(m_path));
}

TEST_F(LogTest, RotatedFilesHoldAnUnbrokenRunOfTheNewestLines) {
  int next = 1000;
  for (int opening = 0; opening < 3; ++opening) {
    // Each line takes 7 bytes, so 700 bytes hold 100 lines. The 330 lines fill first, second and
    // first again, and the last 30 go to second, leaving 1200 to 1329. This works only if a new
    // opening continues where the last one stopped.
    ASSERT_TRUE(m_log.Open({m_path, m_path2, /*sizeLimit=*/700, 16, 1000}));
    for (int i = 0; i < 110; ++i) m_log.Write(kInfo, std::to_string(next++));
    m_log.Close();
  }
  std::vector<std::string> lines = ReadFileLines(m_path);
  EXPECT_EQ(lines.size(), 100u);
  std::ranges::copy(ReadFileLines(m_path2), std::back_inserter(lines));
  ASSERT_EQ(lines.size(), 130u);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(lines[i], " " + std::to_string(1200 + i));
}

TEST_F(LogTest, WriterWaitingForAStuckDiskIsReleasedByClose) {
  std::promise<void> unstuck;
  std::atomic<bool> stuck = false;
  // Holds each disk write at the gate; a shared future lets more than one write wait on it.
  m_fake.Observe([&, gate = unstuck.get_future().share()](FileCall call, const std::string&) {
    if (call != FileCall::kWrite) return;
    stuck = true;
    gate.wait();
  });
  ASSERT_TRUE(m_log.Open({.path = m_path, .lineCount = 2}));
  m_log.Write(kInfo, "a");
  // Ensures that "a" is already stuck on the disk before "b" is queued, which makes the queue full
  // for the next line.
  EXPECT_TRUE(WaitUntil([&] { return stuck.load(); }));
  m_log.Write(kInfo, "b");

  std::jthread closer([&] { m_log.Close(); });
  // Gets false whether it is waiting for room when Close arrives or finds the log closed already.
  // That race is why the "Log Buffer Full" line is optional below.
  EXPECT_FALSE(m_log.Write(kInfo, "no room"));
  unstuck.set_value();
  closer.join();
  EXPECT_THAT(ReadFile(m_path), ::testing::MatchesRegex(" a\r\n b\r\n( Log Buffer Full\r\n)?"));
}

TEST_F(LogTest, FullQueueSaysSoAndLosesNothing) {
  ASSERT_TRUE(m_log.Open({.path = m_path, .lineCount = 1}));
  EXPECT_TRUE(m_log.Write(kInfo, "a"));
  m_log.Close();
  EXPECT_THAT(ReadFileLines(m_path), ElementsAre(" Log Buffer Full", " a"));
}

}  // namespace
}  // namespace fv
