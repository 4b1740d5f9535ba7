#include "foundation/time.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace fv {
namespace {

constexpr _ZATIME kMorning(2017, 2, 17, 10, 5, 0, 0);

TEST(TimeTest, ArithmeticFollowsTheCalendar) {
  const struct {
    _ZATIME from;
    uint32_t ms;
    _ZATIME to;
  } cases[] = {
      {{2016, 2, 28, 23, 59, 59, 999}, 1, {2016, 2, 29, 0, 0, 0, 0}},
      {{2100, 2, 28, 0, 0, 0, 0}, kMsPerDay, {2100, 3, 1, 0, 0, 0, 0}},
      {{2000, 12, 31, 23, 0, 0, 0}, kMsPerHour, {2001, 1, 1, 0, 0, 0, 0}},
      {{1970, 1, 1, 0, 0, 0, 0}, UINT32_MAX, {1970, 2, 19, 17, 2, 47, 295}},
  };
  for (const auto& [from, ms, to] : cases) {
    EXPECT_EQ(ToString(from + ms), ToString(to));
    EXPECT_EQ(to - ms, from);
    EXPECT_EQ(ZaTimeApplySpan64(to, -int64_t{ms}), from);
    EXPECT_EQ(ZaTimeDiff64(from, to), ms);
    EXPECT_EQ(ZaTimeDiff64(to, from), 0u);
    EXPECT_LT(from, to);
  }
}

TEST(TimeTest, WhatCannotBeToldIsTheZeroTime) {
  const _ZATIME none;
  EXPECT_EQ(ZaTimeAddSpan64({2017, 13, 1, 0, 0, 0, 0}, 1), none);
  EXPECT_EQ(ZaTimeAddSpan64(kMorning, UINT64_MAX), none);
  EXPECT_EQ(ZaTimeApplySpan64(kMorning, INT64_MIN), none);
  EXPECT_EQ(ZaTimeFromUNIXEpoch(INT64_MAX), none);
  EXPECT_EQ((_ZATIME{29000, 12, 31, 23, 59, 59, 999} + 1), none);
  EXPECT_EQ(ZaTimeDiff64(none, kMorning), 0u);
  EXPECT_EQ(ZaTimeToUNIXEpoch(none), -11'644'473'600'000);
}

TEST(TimeTest, EpochMillisecondsCountTheSameWallClock) {
  EXPECT_EQ(ZaTimeToUNIXEpoch(kMorning), 1'487'325'900'000);
  EXPECT_EQ(ToString(ZaTimeFromUNIXEpoch(-1)), "1969/12/31 23:59:59.999");
  EXPECT_EQ(UNIXEpochFromTimeSpan(20170217, 10), 1'487'325'600'000);
  int day = 0;
  int hour = 0;
  UNIXEpochToTimeSpan(1'487'325'900'000, day, hour);
  EXPECT_EQ(std::pair(day, hour), std::pair(20170217, 10));
  EXPECT_EQ(UNIXEpochDiff(1000), 3'600'000'000);
  EXPECT_TRUE(UNIXEpochIsDateChanged(86'399'999, 86'400'000));
}

TEST(TimeTest, TheBinaryAndTheHourFormLeadBackToTheirTime) {
  uint8_t bytes[sizeof(_ZATIME)];
  ZaTimeToBinary(bytes, kMorning);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 2017);
  _ZATIME time;
  ZaTimeFromBinary(time, bytes);
  EXPECT_EQ(time, kMorning);

  int day = 0;
  int hour = 0;
  ZaTimeToTimeSpan(kMorning, day, hour);
  ZaTimeFromTimeSpan(day, hour, time);
  EXPECT_EQ(time, ZaTimeSubSpan64(kMorning, 5 * kMsPerMinute));
  EXPECT_FALSE(ZaTimeIsDateChanged(time, kMorning));
  EXPECT_TRUE(ZaTimeIsDateChanged(ZaTimeSubSpan64(time, 10 * kMsPerHour + 1), kMorning));
}

TEST(TimeTest, ThePresentTimeAndTheTicksBothMoveOn) {
  test::FakePlatform fake;
  _ZATIME before;
  _ZATIME after;
  uint32_t start = 0;
  uint32_t now = 0;
  ZaTimeGetPresentTime(&before);
  LogTimeDiffPrepare(start, now);
  fake.Advance(2 * kMsPerHour);
  ZaTimeGetPresentTime(&after);
  EXPECT_TRUE(ZaTimeIsValidTime(before));
  EXPECT_GT(after, before);
  EXPECT_GE(LogTimeDiff(start, now), 2 * kMsPerHour);
  EXPECT_LT(LogTimeDiff(start, now), kMsPerHour);
}

TEST(TimeTest, ValidityPureDatesAndQuarters) {
  EXPECT_TRUE(ZaTimeIsValidTime({2016, 2, 29, 23, 59, 59, 999}));
  for (const _ZATIME& bad :
       {_ZATIME(2017, 2, 29, 0, 0, 0, 0), _ZATIME(2017, 2, 0, 0, 0, 0, 0),
        _ZATIME(2017, 2, 1, 24, 0, 0, 0), _ZATIME(2017, 2, 1, 0, 0, 0, 1000), _ZATIME()}) {
    EXPECT_FALSE(ZaTimeIsValidTime(bad)) << ToString(bad);
  }
  EXPECT_FALSE(ZaTimeIsPureDate(kMorning));
  EXPECT_FALSE(ZaTimeIsPureDate({}));
  EXPECT_TRUE(ZaTimeIsPureDate(ZaTimeGetPureDate(kMorning)));

  const _ZATIME quarter(2017, 2, 17, 10, 15, 0, 0);
  EXPECT_EQ(ZaTimeAlignOnQuarter(quarter - 1, 1), quarter - kMsPerQuarter);
  EXPECT_EQ(ZaTimeAlignOnQuarter(quarter - 1, 0), quarter);
  EXPECT_EQ(ZaTimeAlignOnQuarter(quarter, 0), quarter + kMsPerQuarter);
}

TEST(TimeTest, TextsRoundTripAndRespectTheirBuffers) {
  ZaChar text[64];
  _ZATIME parsed;
  EXPECT_EQ(std::u16string(ZaTimeToString(text, 24, kMorning, 1, 1)), u"2017/02/17 10:05:00.000");
  EXPECT_TRUE(ZaTimeFromString(parsed, text, 1, 1));
  EXPECT_EQ(parsed, kMorning);
  EXPECT_TRUE(ZaTimeFromString(parsed, u"2020/03/04", 1, 0));
  EXPECT_FALSE(ZaTimeFromString(parsed, u"1999/03-04", 1, 0));
  EXPECT_FALSE(ZaTimeFromString(parsed, u"1999/03/04 ", 1, 0));
  EXPECT_EQ(ToString(parsed), "2020/03/04 10:05:00.000");

  EXPECT_EQ(std::u16string(ZaTimeToISO8601(text, 25, kMorning)), u"2017-02-17T10:05:00.000Z");
  EXPECT_TRUE(ZaTimeFromISO8601(parsed, text, 24));
  EXPECT_EQ(parsed, kMorning);
  EXPECT_EQ(std::u16string(ZaTimeSpanToString(text, 45, 93'784'005)),
            u"1 days 2 hrs 3 mins 4 secs 5 millisecs");

  EXPECT_EQ(ZaTimeToString(text, 23, kMorning, 1, 0), nullptr);
  EXPECT_EQ(ZaTimeToISO8601(text, 24, kMorning), nullptr);
  EXPECT_EQ(UNIXEpochToString(0, nullptr, 24), nullptr);
  EXPECT_EQ(ZaTimeSpan64ToString(text, 10, 0), nullptr);
}

TEST(TimeTest, DurationsSurviveTheWrapOfTheTickCount) {
  test::FakePlatform fake;
  fake.Advance(UINT32_MAX - 100'000 - GetMonotonicTick());
  uint32_t start = 0;
  uint32_t now = 0;
  LogTimeDiffPrepare(start, now);
  const uint32_t first = start;
  fake.Advance(200'000);
  ZaChar text[32];
  EXPECT_TRUE(std::u16string(LogTimeDiffToString(start, now, text, 32)).starts_with(u"3 min "));
  EXPECT_LT(now, first);
  EXPECT_EQ(start, now);
}

}  // namespace
}  // namespace fv
