// The recycle worker's rounds, with the clock moved for it.

#include <atomic>
#include <thread>

#include "constellation/controller_fixture.h"
#include "constellation/store.h"

namespace fv::test {
namespace {

using ::testing::Not;
using ::testing::Optional;

// The dats are stored before the controller starts at a chosen time. Where a test needs the
// recycle worker, it moves the clock and waits for a log line, because the rounds run beside the
// test and their result is not there at once.
class TrimmingTest : public ControllerTest {
 protected:
  static constexpr ChannelKey kOther{7, 4, 0};

  // Puts a real file next to the two sections that Store makes, so that a test can see whether
  // removing an hour also clears the folders. The path comes from the dat's first section, and its
  // folders must exist before the file is written.
  void StoreWithFile(int64_t datId, const ChannelKey& channel = kChannel) {
    Store(datId, 2, channel);
    const ZaFileInfo dat = DatOf(Section(datId, 0).ToIdxItem(), channel);
    ASSERT_TRUE(store.MakeDirs(dat));
    WriteFile(store.DatPath(dat).value(), "dat");
  }

  void StartAt(int64_t nowMs) {
    // The clock is set before the start because the age of an hour is counted from it.
    platform.SetLocalTime(ZaTimeFromUNIXEpoch(nowMs));
    ASSERT_TRUE(OpenAndStart());
  }

  // Lets the worker run the rounds that are then due, and waits for the line.
  void Advance(int minutes, const std::string& line) {
    // The extra millisecond carries the clock past the due time instead of just up to it.
    platform.Advance(minutes * kMsPerMinute + 1);
    ASSERT_TRUE(AwaitLog(line)) << reports.LogText();
  }

  const CnStore store{backend.store, backend.base.Path(), /*testMode=*/false};
};

TEST_F(TrimmingTest, AChannelOverItsLimitLosesItsOldestHour) {
  // Four dats of two sections each give the eight entries listed below. Hour 1 holds two of the
  // dats, and both must go when that hour is trimmed.
  for (const int64_t datId : {At(1), At(1, 30), At(2), At(3)}) StoreWithFile(datId);
  StoreWithFile(At(20), kOther);
  parameters.CacheHostelDumpPeriod = 20;
  StartAt(At(12));
  // At 12 o'clock hour 1 is 11 hours old and over the limit of 10. Hour 2 is exactly 10 hours old
  // and stays.
  ASSERT_TRUE(controller.SetTimeSpanLimit(kChannel, 10, /*recording=*/true));
  ASSERT_TRUE(controller.SetTimeSpanLimit(kOther, 1, /*recording=*/false));
  ASSERT_THAT(List(Direction::kForward), SizeIs(8));

  Advance(20, "constellation cache hostel: (Size=");
  EXPECT_THAT(reports.LogText(),
              AllOf(HasSubstr("R ch(7 3 1): (20170217.01)->(20170217.03), retention/limit = 11/10"),
                    HasSubstr("recycle finish: ch(7 3 1) (20170217.01), result = OK")));
  EXPECT_EQ(reports.CountReports(NotifyKind::kConstellationRecycle), 1u);  // kOther lies ahead
  EXPECT_THAT(backend.StoredFiles(),
              ElementsAre(HasSubstr("/02/"), HasSubstr("/03/"), HasSubstr("/20/")));
  // Three dats are left, one of them in kOther, with two keys each.
  EXPECT_THAT(KeysInDatabase(), SizeIs(6));
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(3));
  EXPECT_THAT(List(Direction::kBackward), SizeIs(4));
}

TEST_F(TrimmingTest, AnExtinctChannelGoesWithItsFolders) {
  StoreWithFile(At(1));
  StoreWithFile(At(2), kOther);
  // Hour 49 is 01:00 two days later. The dat of hour 1 is then 48 hours old and reaches the
  // extinct age, while that of kOther is 47 hours old and stays, although no limit was set for
  // either.
  StartAt(At(49));
  Advance(30, "recycle finish: ch(7 3 1) (20170217.01), result = OK");
  EXPECT_THAT(Channels(), ElementsAre(kOther));
  // The finish line tells of the hour, and the worker may still be busy with the folders when it
  // appears. Stopping first lets it finish before the disk is looked at.
  controller.Stop();
  EXPECT_FALSE(Exists(store.ChannelDir(kChannel)));
  EXPECT_THAT(backend.StoredFiles(), SizeIs(1));
  EXPECT_THAT(reports.LogText(), HasSubstr("extinct/retention/video_span = 48/48/0"));
}

// A stop lets the hour that is being removed finish, but begins no removal of another.
TEST_F(TrimmingTest, AStopBeginsNoFurtherRemovalOfStoreFolders) {
  const ChannelKey trimmed[] = {kChannel, kOther, {7, 5, 0}};
  for (const ChannelKey& channel : trimmed) {
    StoreWithFile(At(1), channel);
    StoreWithFile(At(3), channel);
  }
  std::atomic<bool> held = true;
  std::atomic<int> removing = 0;
  // The first removal below the backend's root blocks in held.wait, which freezes the worker in
  // the middle of an hour. Later removals find the counter above zero and pass. The path is tested
  // before the counter is raised, so files elsewhere do not count.
  platform.Observe([&](FileCall call, const std::string& path) {
    if ((call == FileCall::kDelete || call == FileCall::kRemoveFolder) &&
        path.starts_with(backend.root) && removing++ == 0) {
      held.wait(true);
    }
  });
  StartAt(At(12));
  // With a limit of 1, hours 1 and 3 are both too old at 12 o'clock, so more removals are waiting
  // than the one being held.
  for (const ChannelKey& channel : trimmed) {
    ASSERT_TRUE(controller.SetTimeSpanLimit(channel, 1, /*recording=*/true));
  }
  platform.Advance(20 * kMsPerMinute + 1);
  ASSERT_TRUE(WaitUntil([&] { return removing > 0; }));

  std::jthread stopping([&] { controller.Stop(); });
  // The empty upload folder shows that the stop is under way. If the worker were released sooner,
  // it could begin the next hour before it knew of the stop.
  ASSERT_TRUE(WaitUntil([&] { return controller.UploadFolder().empty(); }));
  held = false;
  held.notify_all();
  stopping.join();
  // The observer refers to locals of this test, and the platform outlives them.
  platform.Observe(nullptr);
  // Six files were stored, and just the one of the held hour is gone.
  EXPECT_THAT(backend.StoredFiles(), SizeIs(5));
}

TEST_F(TrimmingTest, AnEmptiedChannelKeepsItsLimitOnlyWhileItRecords) {
  StoreWithFile(At(1));
  StoreWithFile(At(1), kOther);
  StartAt(At(2));
  ASSERT_TRUE(controller.SetTimeSpanLimit(kChannel, 5, /*recording=*/true));
  ASSERT_TRUE(controller.SetTimeSpanLimit(kOther, 5, /*recording=*/false));
  for (const ChannelKey& channel : {kChannel, kOther}) {
    EXPECT_TRUE(controller.DeleteHour(channel, {20170217, 1}).channelEmpty);
  }
  EXPECT_THAT(controller.CollectChannelSpans(),
              ElementsAre(testing::Field(&CnChannelSpan::channel, kChannel)));
  // The hour went in the loop above, so a second delete finds nothing and removes no day.
  EXPECT_FALSE(controller.DeleteHour(kOther, {20170217, 1}).dayRemoved);
}

TEST_F(TrimmingTest, TheIndexFollowsTheCollectionButNotAnOutage) {
  const ChannelKey gone{7, 5, 0};
  Store(At(1), 1);
  Store(At(2), 1, gone);
  StartAt(At(6));
  // These changes go to the collection behind the controller's back. Its index learns of them when
  // a round compares the two.
  Store(At(5), 1);
  Store(At(5), 1, kOther);
  ASSERT_TRUE(backend.database.DeleteAll(kOverviewCollection, Filter(gone).Text().c_str()));

  backend.database.up = false;
  Advance(30, R"({"_id":0})");
  OverviewList overview;
  // The listing lacks the channel gone, which would drop it from the index if the database were
  // up.
  overview.Insert(kChannel, {{20170217, 1}, {20170217, 5}});
  controller.CheckConsistency(overview);  // as if it had gone down just after the listing
  EXPECT_EQ(controller.GetChannelList(), std::nullopt);  // no channel is without dats for it
  const ChannelKey both[] = {kChannel, gone};
  // The window from 1:00 to 2:01 covers the first dat of both channels, so the second true shows
  // that gone is still in the index.
  EXPECT_THAT(controller.HasRecord(both, TimeOfDay(1, 0), TimeOfDay(2, 1)),
              Optional(ElementsAre(true, true)));

  backend.database.up = true;
  Advance(30, "ch(7 4 0) 1/64");
  EXPECT_THAT(Channels(), ElementsAre(kChannel, kOther));
  // The dats of hours 1 and 5 have one section each.
  EXPECT_THAT(List(Direction::kForward), SizeIs(2));
}

TEST_F(TrimmingTest, SmallDifferencesNeedNoReload) {
  for (const int hour : {1, 2, 3}) Store(At(hour), 1);
  StartAt(At(6));
  ASSERT_TRUE(controller.SetTimeSpanLimit(kChannel, 0, /*recording=*/true));
  // The index holds hours 1 to 3 and the listing 2 to 4, so each end is off by one hour. The new
  // span is taken over without a complaint in the log.
  const HourSpan span{{20170217, 2}, {20170217, 4}};
  OverviewList overview;
  overview.Insert(kChannel, span);
  controller.CheckConsistency(overview);
  EXPECT_EQ(controller.CollectChannelSpans().at(0).hours, span);
  EXPECT_THAT(reports.LogText(), Not(HasSubstr("not consistent")));
}

}  // namespace
}  // namespace fv::test
