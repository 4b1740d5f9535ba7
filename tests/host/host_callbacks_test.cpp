#include "host/host_callbacks.h"

#include <gmock/gmock.h>

#include "support/host_fixture.h"

namespace fv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class HostCallbacksTest : public ::testing::Test, public HostFixture {};

TEST_F(HostCallbacksTest, EachGroupTakesOnlyItsOwnCallbacks) {
  struct Case {
    int group;
    bool setter, getter, accepted;
  };
  for (const Case& each : std::initializer_list<Case>{{0, true, true, true},
                                                      {0, true, false, false},
                                                      {0, false, true, false},
                                                      {1, false, true, true},
                                                      {1, true, true, false},
                                                      {1, false, false, false},
                                                      {2, false, false, true},
                                                      {2, true, true, false},
                                                      {3, false, true, false},
                                                      {-1, false, true, false}}) {
    EXPECT_EQ(
        callbacks.SetParameterCallbacks(each.group, each.setter ? FakeHost::Setter : nullptr,
                                        each.getter ? FakeHost::Getter : nullptr, &host, nullptr),
        each.accepted)
        << each.group << each.setter << each.getter;
  }
}

TEST_F(HostCallbacksTest, ARefusedParameterTakesItsDefaultAndTheOthersAreStillAsked) {
  parameters.FileWriterMsgSize = 3;
  EXPECT_FALSE(callbacks.LoadStartParameters(parameters));
  EXPECT_EQ(parameters.FileWriterMsgSize, 3);

  ASSERT_TRUE(callbacks.SetParameterCallbacks(1, nullptr, FakeHost::Getter, &host, nullptr));
  host.Set("IdxCtrlQueryMsgSize", 9);
  host.Set("MaxChannelCount", 2);
  ASSERT_TRUE(callbacks.LoadStartParameters(parameters));
  EXPECT_EQ(parameters.FileWriterMsgSize, 256);
  EXPECT_EQ(parameters.IdxCtrlQueryMsgSize, 9);
  EXPECT_EQ(parameters.MaxChannelCount, 8);

  callbacks.LoadLimitParameters(parameters);
  EXPECT_EQ(parameters.MaxChannelCount, 64) << "the capacity group has no getter";
}

TEST_F(HostCallbacksTest, SequenceStateSurvivesWordsWithTheSignBitSet) {
  const SeqState state{0x1'8000'0001, 0xF000'0002'FFFF'FFFF, 0x3'9000'0000};
  ASSERT_TRUE(callbacks.SaveSeqState(state));
  EXPECT_EQ(host.Get("PrevSeqHigh"), 1);
  EXPECT_EQ(host.Get("PrevIdxSeqLow"), -1);
  EXPECT_EQ(callbacks.LoadSeqState(), state);

  host.Refuse("SeqDiffLow");
  EXPECT_EQ(callbacks.LoadSeqState()->progress, 0x3'0000'0000U);

  host.Refuse("PrevIdxSeqHigh");
  EXPECT_EQ(callbacks.LoadSeqState(), std::nullopt);
  EXPECT_FALSE(callbacks.SaveSeqState({5, 6, 7}));
  EXPECT_EQ(host.Get("PrevSeqLow"), 5);
  EXPECT_EQ(host.Get("PrevIdxSeqLow"), -1) << "the save stops at the first refusal";
}

TEST_F(HostCallbacksTest, OnlyAValidTimeIsTakenFromTheClock) {
  EXPECT_FALSE(callbacks.Now());
  host.SetTime(_ZATIME(2024, 13, 1, 0, 0, 0, 0));
  EXPECT_FALSE(callbacks.Now());
  host.SetTime(_ZATIME(2024, 2, 29, 1, 2, 3, 4));
  EXPECT_EQ(callbacks.Now(), _ZATIME(2024, 2, 29, 1, 2, 3, 4));
}

TEST_F(HostCallbacksTest, TheDumpShowsTheWorkingValues) {
  LogParameters(hub, parameters);
  const std::string log = reports.LogText();
  EXPECT_EQ(std::ranges::count(log, '\n'), 43);
  EXPECT_THAT(log, HasSubstr("] MaxChannelCount = 8\n"));
  EXPECT_THAT(log, HasSubstr("] MaxIBlockSize = 15728640\n"));
  EXPECT_THAT(log, Not(HasSubstr("Constellation")));
  EXPECT_THAT(log, EndsWith("] -------------------------\n"));
}

}  // namespace
}  // namespace fv::test
