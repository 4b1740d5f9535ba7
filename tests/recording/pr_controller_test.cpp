/*
 * Feeds the controller a steady backlog and reads its decisions from the log. Run returns only the
 * texts added since the previous call, so the runs within a test build on each other. Time moves
 * only when the fake clock is advanced.
 */
#include "recording/pr_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/observed_hub.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class PrControllerTest : public testing::Test {
 protected:
  // The texts logged during so many updates with this backlog per channel.
  std::vector<std::string> Run(int updates, size_t backlog) {
    for (int i = 0; i < updates; ++i) {
      // A backlog of 3 is passed as 3 and 2: 5 over two channels is 2.5, which counts as 3.
      m_controller.Update(backlog, backlog == 0 ? 0 : backlog - 1, 2);  // rounds up
    }
    std::istringstream lines(m_reports.LogText().substr(m_seen));
    m_seen += lines.str().size();
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) {
      texts.push_back(line.substr(line.rfind("] ") + 2));
    }
    return texts;
  }

  FakePlatform m_platform;
  ObservedHub m_reports;
  CZaPrController m_controller{m_reports.Hub()};
  size_t m_seen = m_reports.LogText().size();
};

TEST_F(PrControllerTest, FollowsTheBacklogUpAndDownWithHysteresis) {
  // One step up for every two updates, so the eighth reaches infinite.
  EXPECT_THAT(Run(7, 3),
              ElementsAre("increase PR to X2", "increase PR to X4", "increase PR to X8"));
  EXPECT_THAT(Run(1, 3), ElementsAre("increase PR to infinite"));
  EXPECT_EQ(m_reports.CountReports(NotifyKind::kPreRecordControl), 4u);
  EXPECT_THAT(Run(8, 2), IsEmpty());
  // Two idle updates change nothing; from the third on, each takes one step down.
  EXPECT_THAT(Run(2, 0), IsEmpty());
  EXPECT_THAT(Run(4, 0), ElementsAre("decrease PR to X8", "decrease PR to X4", "decrease PR to X2",
                                     "decrease PR to X1"));
}

TEST_F(PrControllerTest, TwoMinutesAtInfiniteLockItForAnHour) {
  Run(8, 3);
  EXPECT_THAT(Run(119, 3), IsEmpty());
  EXPECT_THAT(Run(1, 3), ElementsAre("lock PR to infinite"));
  // 50 minutes, and the 10 below complete the hour.
  m_platform.Advance(3'000'000);
  EXPECT_THAT(Run(8, 0), IsEmpty());
  m_platform.Advance(600'000);
  EXPECT_THAT(Run(1, 0), ElementsAre("unlock PR from infinite", "decrease PR to X8"));
}

}  // namespace
}  // namespace fv::test
