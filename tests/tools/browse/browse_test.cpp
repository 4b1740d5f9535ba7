/*
 * Checks the browse calls and the buffers they fill: OX_BrowseOverview, which lists the sections
 * of many channels in a time range, and OX_BrowseVideoSpan, which joins a channel's sections into
 * spans. The fixture records one-minute sections into a channel's index, opens queries on it and
 * hands out buffers that share one allocator, whose limits can make a call run out of memory.
 * Overview and Spans check the error code of a call, and the rows are compared as minutes or times
 * of day.
 */
#include "framevault/browse.h"

#include <gmock/gmock.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "foundation/time.h"
#include "support/query_fixture.h"

namespace fv {
namespace {

using test::TimeOfDay;
using ::testing::ElementsAre;

TEST(GenericAllocatorTest, RoundsUpAndKeepsItsLimits) {
  COxGenericAllocator allocator;
  allocator.SetAllocSizeLimit(4096, 5000);
  int count = 0;
  // The 1000 bytes are rounded up to 1024, while the count stays at the 10 asked for. A further
  // 4096 would pass the block limit but make 5120 in all, over the total of 5000.
  void* block = allocator.Alloc(100, 10, &count);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(allocator.GetTotalSize(), 1024);
  EXPECT_EQ(allocator.Alloc(4096, nullptr), nullptr) << "over the total";
  allocator.Free(block, 100, 10);
  EXPECT_EQ(allocator.GetTotalSize(), 0);
  EXPECT_EQ(allocator.Alloc(4097, nullptr), nullptr);

  // Zeros lift both limits, yet some sizes are still refused: a product that overflows, negative
  // factors, whose product of 4 would look valid, and anything just over 2^30.
  allocator.SetAllocSizeLimit(0, 0);
  EXPECT_EQ(allocator.Alloc(0x10001, 0x10000, nullptr), nullptr) << "65536 in 32 bits";
  EXPECT_EQ(allocator.Alloc(-2, -2, nullptr), nullptr);
  EXPECT_EQ(allocator.Alloc((1 << 30) + 1, nullptr), nullptr);
}

TEST(GenericBufferTest, DestroyingItGivesItsBlockBack) {
  // Both objects are ended through Destroy, so the unique_ptr has to give up ownership. The buffer
  // goes first because it returns its block to the allocator, whose total is read before it is
  // destroyed itself.
  auto* allocator = std::make_unique<COxGenericAllocator>().release();
  auto* buffer = std::make_unique<COxGenericBuffer>().release();
  buffer->SetAllocator(allocator);
  EXPECT_TRUE(buffer->Alloc(50, false));
  buffer->Destroy();
  EXPECT_EQ(allocator->GetTotalSize(), 0);
  allocator->Destroy();
}

TEST(GenericBufferTest, GrowsKeepsContentAndCopiesDeeply) {
  COxGenericAllocator allocator;
  {
    COxGenericBuffer buffer;
    EXPECT_FALSE(buffer.Alloc(50, false));
    EXPECT_FALSE(buffer.Free());
    buffer.SetAllocator(&allocator);
    ASSERT_TRUE(buffer.Alloc(50, false));
    std::memcpy(buffer.GetAddress(), "kept", 5);
    ASSERT_TRUE(buffer.Alloc(100, true));
    // A smaller request does not shrink the block: it stays at the 128 bytes that the 100 were
    // rounded up to.
    ASSERT_TRUE(buffer.Alloc(10, false));
    EXPECT_EQ(buffer.GetSize(), 128);

    const COxGenericBuffer copy = buffer;
    EXPECT_TRUE(buffer.Free());
    EXPECT_STREQ(static_cast<char*>(copy.GetAddress()), "kept");
    // The 128 bytes left are the copy's own block, as the original's has been freed.
    EXPECT_EQ(allocator.GetTotalSize(), 128);
  }
  EXPECT_EQ(allocator.GetTotalSize(), 0);
}

class BrowseTest : public ::testing::Test, protected test::QueryFixture {
 protected:
  IOxBuffer* NewBuffer() {
    // A deque leaves its elements in place when it grows at the end, so the pointers handed out
    // earlier stay valid. A vector would move the buffers.
    m_buffers.emplace_back().SetAllocator(&allocator);
    return &m_buffers.back();
  }

  // One-minute sections, `perDat` to a dat, numbering the dats on from the channel's last.
  static void Record(test::ListIndex& index, const _ZATIME& from, uint32_t minutes,
                     uint32_t perDat) {
    // Read once, before the loop adds dats, so that the numbering has a fixed base. Ten sections
    // with `perDat` 4 go to three dats as 4, 4 and 2.
    const uint64_t firstDat = index.dats.size();
    for (uint32_t i = 0; i < minutes; ++i) {
      index.AddSection(firstDat + i / perDat, from + i * 60'000);
    }
  }

  OX_ErrorCode Overview(std::vector<OX_BrowseOverviewParam>& params, int byKey, int batch,
                        int perRound) {
    OX_ErrorCode error = kOxInvalidParameter;
    const int result = OX_BrowseOverview(params.data(), static_cast<int>(params.size()), work,
                                         begin, end, 0, byKey, batch, perRound, error);
    EXPECT_EQ(result, error == kOxNoError);
    return error;
  }

  // The rows' starts, in minutes after `begin`.
  std::vector<int64_t> Minutes(const OX_BrowseOverviewParam& param) const {
    std::vector<int64_t> minutes;
    const auto* rows = static_cast<const OverviewRecord*>(param.records->GetAddress());
    for (int i = 0; i < param.count; ++i) {
      // The division truncates toward zero: a start 90 s before `begin` gives -1, and starts 30 s
      // before and 30 s after it both give 0.
      minutes.push_back((ZaTimeToUNIXEpoch(rows[i].startClock) - ZaTimeToUNIXEpoch(begin)) /
                        kMsPerMinute);
    }
    return minutes;
  }

  std::vector<std::string> Spans(unsigned maxSpanMinutes, OX_ErrorCode expected = kOxNoError) {
    IOxBuffer* buffer = NewBuffer();
    int count = -1;
    OX_ErrorCode error = kOxQueryFailed;
    OX_BrowseVideoSpan(&Open(), buffer, &count, maxSpanMinutes, work, begin, end, 0, error);
    EXPECT_EQ(error, expected);
    std::vector<std::string> spans;
    for (int i = 0; i < count; ++i) {
      const VideoSpan& span = static_cast<const VideoSpan*>(buffer->GetAddress())[i];
      EXPECT_EQ(span.channel, kChannel);
      EXPECT_EQ(span.durationMs, ZaTimeDiff64(span.begin, span.end));
      spans.push_back(TimeOfDayToString(span.begin) + "-" + TimeOfDayToString(span.end));
    }
    return spans;
  }

  // The buffers come after the allocator so that they are destroyed first and can return their
  // blocks. `work` calls NewBuffer and needs both.
  COxGenericAllocator allocator;
  std::deque<COxGenericBuffer> m_buffers;
  IOxBuffer* work = NewBuffer();
  _ZATIME begin = TimeOfDay(10, 0);
  _ZATIME end = TimeOfDay(10, 20);
};

TEST_F(BrowseTest, ManyChannelsInSmallRoundsEachGetTheirOwnSections) {
  std::vector<OX_BrowseOverviewParam> params;
  for (uint32_t i = 0; i < 130; ++i) {
    const ChannelKey channel{7, static_cast<int32_t>(i), 0};
    const IndexSource source = i % 5 == 0 ? kSourceAutarky : kSourceMain;
    Record(Index(channel, source), TimeOfDay(9, 58), i % 40, 1 + i % 7);
    params.push_back({&Open(channel, source), NewBuffer()});
  }
  for (const int byKey : {0, 1}) {
    ASSERT_EQ(Overview(params, byKey, /*batch=*/32, /*perRound=*/3), kOxNoError);
    for (int i = 0; i < std::ssize(params); ++i) {
      std::vector<int64_t> expected;
      // Recording starts at 9:58, two minutes before the range, which holds 20 minutes. Channel 39
      // has 39 sections, of which min(37, 20) = 20 are listed; channel 1 has one, which ends
      // before the range, so none is.
      for (int minute = 0; minute < std::min(i % 40 - 2, 20); ++minute) expected.push_back(minute);
      EXPECT_EQ(Minutes(params[static_cast<size_t>(i)]), expected) << i;
    }
  }
}

TEST_F(BrowseTest, AClockSetBackIsKeptOnlyByKey) {
  Record(Index(), TimeOfDay(10, 17), 5, 5);
  Record(Index(), TimeOfDay(10, 16), 6, 6);
  std::vector<OX_BrowseOverviewParam> params = {{&Open(), NewBuffer()}};
  ASSERT_EQ(Overview(params, /*byKey=*/1, 1, 2), kOxNoError);
  // By key, what lies between the first and the last match is kept in recorded order, so 20 and 21
  // appear although the range ends at 10:20. The one step back, from 21 to 16, is counted in
  // outOfOrder.
  EXPECT_THAT(Minutes(params[0]), ElementsAre(17, 18, 19, 20, 21, 16, 17, 18, 19));
  EXPECT_EQ(params[0].outOfOrder, 1);

  end = TimeOfDay(10, 30);
  ASSERT_EQ(Overview(params, /*byKey=*/0, 1, 2), kOxNoError);
  // By time, sections of the second pass that start before the last listed one are dropped. Its
  // 10:21 equals that start and is kept, which is why 21 appears twice.
  EXPECT_THAT(Minutes(params[0]), ElementsAre(17, 18, 19, 20, 21, 21));
  EXPECT_EQ(params[0].outOfOrder, 0);
}

// The section that holds the begin belongs after the first pass's: listed on from, it would hide
// them in rounds of one row.
TEST_F(BrowseTest, SmallRoundsMissNothingWhereTheSectionThatRunsInWasRecordedLater) {
  Record(Index(), TimeOfDay(10, 0), 10, 10);
  Record(Index(), TimeOfDay(10, 2, 30), 3, 3);
  begin = TimeOfDay(10, 4);
  std::vector<OX_BrowseOverviewParam> params = {{&Open(), NewBuffer()}};
  for (const int perRound : {1, 16}) {
    ASSERT_EQ(Overview(params, /*byKey=*/1, 1, perRound), kOxNoError);
    EXPECT_THAT(Minutes(params[0]), ElementsAre(0, 1, 2, 3, 4, 5, -1, 0, 0)) << perRound;
  }
}

TEST_F(BrowseTest, FailuresNameTheirCauseAndLeaveTheQueriesUsable) {
  Record(Index(), begin, 20, 4);
  CZaQuery* query = &Open();
  std::vector<OX_BrowseOverviewParam> params = {
      {query, NewBuffer()},
      {&Open(kChannel, kSourceConstellation), NewBuffer()},
      {&Open(), NewBuffer()}};
  EXPECT_EQ(Overview(params, 0, 3, 8), kOxQueryFailed);
  EXPECT_EQ(Overview(params, 0, 33, 8), kOxInvalidParameter);
  EXPECT_EQ(Overview(params, 0, 32, 1 << 21), kOxOutOfMemory) << "0 bytes in 32 bits";
  // The same query in two entries is refused. Each call of Open gives a query of its own, so the
  // first and the last entry can share a channel.
  params[1].query = query;
  EXPECT_EQ(Overview(params, 0, 3, 8), kOxInvalidParameter);

  params.erase(params.begin() + 1);
  COxGenericBuffer withoutAllocator;
  IOxBuffer* const withAllocator = std::exchange(work, &withoutAllocator);
  EXPECT_EQ(Overview(params, 0, 2, 8), kOxOutOfMemory) << "a work buffer that cannot grow";
  work = withAllocator;
  params[1].records = &withoutAllocator;
  EXPECT_EQ(Overview(params, 0, 2, 8), kOxOutOfMemory) << "rows that cannot be stored";
  params[1].records = NewBuffer();

  allocator.SetAllocSizeLimit(512, 0);
  EXPECT_EQ(Overview(params, 0, 2, 8), kOxOutOfMemory);
  allocator.SetAllocSizeLimit(0, 0);
  // The same queries serve again after all these failures and give the full 20 rows.
  ASSERT_EQ(Overview(params, 0, 2, 8), kOxNoError);
  EXPECT_EQ(params[1].count, 20);
}

TEST_F(BrowseTest, SpansAreJoinedSplitAndCutToTheRange) {
  EXPECT_THAT(Spans(0), ElementsAre());
  Record(Index(), TimeOfDay(9, 46), 2, 4);
  Record(Index(), TimeOfDay(9, 50, 30), 15, 4);
  Record(Index(), TimeOfDay(10, 10, 30), 30, 4);
  EXPECT_THAT(Spans(0), ElementsAre("10:00:00.000-10:05:30.000", "10:10:30.000-10:20:00.000"));
  // The limit counts from the recorded start, 9:50:30, not from the range. The cut falls at
  // 10:00:30, the earlier span runs one second past it, and only then are the spans trimmed to the
  // range.
  EXPECT_THAT(Spans(10), ElementsAre("10:00:00.000-10:00:31.000", "10:00:30.000-10:05:30.000",
                                     "10:10:30.000-10:20:00.000"));
  end = TimeOfDay(9, 59);
  EXPECT_THAT(Spans(0, kOxInvalidParameter), ElementsAre());
}

}  // namespace
}  // namespace fv
