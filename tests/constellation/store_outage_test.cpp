// Footage that waits in the upload folder while the store is away, and the stop in such a time.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "constellation/controller_fixture.h"
#include "constellation/upload_retries.h"
#include "format/file_name.h"
#include "foundation/text.h"
#include "platform/clock.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

// The client fails every call, or the store's folder is away, as when it is not mounted.
enum class Outage { kClientFails, kFolderGone };

void TakeAway(Backend& backend, Outage outage) {
  if (outage == Outage::kClientFails) {
    backend.store.up = false;
  } else {
    std::filesystem::rename(backend.root, backend.root + ".away");
  }
}

void BringBack(Backend& backend, Outage outage) {
  if (outage == Outage::kClientFails) {
    backend.store.up = true;
  } else {
    std::filesystem::rename(backend.root + ".away", backend.root);
  }
}

// The whole library, with no file cache: the upload folder holds the only local copy of a dat.
class StoreOutageTest : public testing::TestWithParam<Outage> {
 protected:
  static constexpr ChannelKey kChannel = Channel(0);

  StoreOutageTest() {
    recorder.host.Set("RecycleCtrlFlags", 2);
    recorder.host.Set("ConstellationFileCacheSize_MB", -1);
    EXPECT_EQ(FV_SetConstellationClients(&recorder.Library(), &backend.database, &backend.store,
                                         ToUtf16(backend.base.Path()).c_str()),
              1);
  }

  // One dat, so many hours after the first.
  Footage RecordDat(uint32_t hours) {
    return RecordClip(recorder.Library(), kChannel, /*iblocks=*/12,
                      {.start = kFootageStart + hours * kMsPerHour});
  }

  std::vector<std::string> Waiting() const { return FileNames(recorder.Root() + "/upload", ".d"); }

  // Lets the clock run, a second at each look, until the condition holds.
  template <class Condition>
  bool PassTimeUntil(Condition condition) {
    return WaitUntil([&] {
      platform.Advance(kMsPerSecond);
      return condition();
    });
  }

  FakePlatform platform;  // outlives the library
  Backend backend;
  Recorder recorder;
};

// Three minutes of the clock without the store: the dats recorded meanwhile play from the upload
// folder, and leave it for the store in the same run once the store is back.
TEST_P(StoreOutageTest, FootageThatWaitsForTheStorePlaysAndIsUploadedInTheSameRun) {
  ASSERT_TRUE(recorder.Start());
  Footage recorded = RecordDat(0);
  ASSERT_TRUE(WaitUntil([&] { return backend.StoredFiles().size() == 1 && Waiting().empty(); }));

  TakeAway(backend, GetParam());
  Footage waiting;
  for (const uint32_t hours : {1, 2, 3}) {
    const Footage clip = RecordDat(hours);
    waiting.insert(waiting.end(), clip.begin(), clip.end());
  }
  ASSERT_TRUE(WaitUntil([&] {
    return Waiting().size() == 3 && recorder.CountReports(NotifyKind::kBackEndError) > 0;
  }));
  for (int second = 0; second < 3 * 60; ++second) platform.Advance(kMsPerSecond);
  {
    Player player(recorder.Library(), kChannel, kSourceConstellation);
    ASSERT_TRUE(player.AwaitFrames(recorded.size() + waiting.size()));
    Footage played;
    for (const OverviewRecord& section : player.Sections()) {
      if (ZaTimeToUNIXEpoch(section.startClock) < waiting.front().timeMs) continue;
      const Footage frames = player.PlaySection(section);
      played.insert(played.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(played, waiting);
  }

  BringBack(backend, GetParam());
  ASSERT_TRUE(PassTimeUntil([&] { return Waiting().empty(); }));
  EXPECT_THAT(backend.StoredFiles(), SizeIs(4));
  recorded.insert(recorded.end(), waiting.begin(), waiting.end());
  Player player(recorder.Library(), kChannel, kSourceConstellation);
  EXPECT_EQ(player.PlayForward(), recorded);
  EXPECT_EQ(player.PlayBackward(), recorded);
  EXPECT_GT(backend.store.rangeReads, 0);
}

INSTANTIATE_TEST_SUITE_P(Outages, StoreOutageTest,
                         testing::Values(Outage::kClientFails, Outage::kFolderGone));

class LongOutageTest : public StoreOutageTest {
 protected:
  void SetStore(bool up) {
    if (up != m_storeIsUp) (up ? BringBack : TakeAway)(backend, GetParam());
    m_storeIsUp = up;
  }
  void PassSeconds(int seconds) {
    for (int second = 0; second < seconds; ++second) platform.Advance(kMsPerSecond);
  }

  // Every recorded frame plays, from either end, and every section is listed and stored once.
  void ExpectAllPlaysOnce(const Footage& recorded, size_t dats) {
    Player player(recorder.Library(), kChannel, kSourceConstellation);
    ASSERT_TRUE(player.AwaitFrames(recorded.size()));
    EXPECT_EQ(player.PlayForward(), recorded);
    EXPECT_EQ(player.PlayBackward(), recorded);
    const std::vector<OverviewRecord> sections = player.Sections();
    std::vector<std::string> documents = backend.database.Documents(kIndexCollection);
    EXPECT_EQ(documents.size(), sections.size());
    std::ranges::sort(documents);
    EXPECT_EQ(std::ranges::adjacent_find(documents), documents.end());
    EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(dats));
    EXPECT_THAT(backend.StoredFiles(), SizeIs(dats));
    EXPECT_THAT(FileNames(recorder.Root() + "/upload", ""), IsEmpty());
    EXPECT_THAT(FileNames(recorder.Root() + "/tmp", ""), IsEmpty());
  }

 private:
  bool m_storeIsUp = true;
};

// The database is away for a minute and the store for three, from the same moment; then both come
// and go for a while; then the service stops while both are away, and starts once they are back.
TEST_P(LongOutageTest, EveryConfirmedSectionIsFoundOnceAfterOutagesOfBothClients) {
  ASSERT_TRUE(recorder.Start());
  Footage recorded = RecordDat(0);
  ASSERT_TRUE(WaitUntil([&] { return backend.StoredFiles().size() == 1 && Waiting().empty(); }));
  const auto record = [&](uint32_t hours) {
    const Footage clip = RecordDat(hours);
    recorded.insert(recorded.end(), clip.begin(), clip.end());
  };

  backend.database.up = false;
  SetStore(false);
  record(1);
  record(2);
  PassSeconds(60);
  backend.database.up = true;
  record(3);
  PassSeconds(120);
  for (int second = 0; second < 30; ++second) {
    SetStore(second % 2 == 0);
    backend.database.up = second % 3 != 0;
    if (second == 10) record(4);
    platform.Advance(kMsPerSecond);
  }
  backend.database.up = true;
  SetStore(true);
  ASSERT_TRUE(PassTimeUntil([&] {
    return Waiting().empty() && backend.StoredFiles().size() == 5 &&
           FileNames(recorder.Root() + "/upload", "").empty();
  }));
  ASSERT_NO_FATAL_FAILURE(ExpectAllPlaysOnce(recorded, 5));
  const size_t reportsOfTheOutages = recorder.CountReports(NotifyKind::kBackEndError);
  EXPECT_LE(reportsOfTheOutages, 10u);

  backend.database.up = false;
  SetStore(false);
  record(5);
  PassSeconds(5);
  recorder.Reload();
  backend.database.up = true;
  SetStore(true);
  recorder.AddServer(kChannel.serverId);
  ASSERT_EQ(FV_SetConstellationClients(&recorder.Library(), &backend.database, &backend.store,
                                       ToUtf16(backend.base.Path()).c_str()),
            1);
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(PassTimeUntil([&] {
    return backend.StoredFiles().size() == 6 && FileNames(recorder.Root() + "/upload", "").empty();
  }));
  ASSERT_NO_FATAL_FAILURE(ExpectAllPlaysOnce(recorded, 6));
}

INSTANTIATE_TEST_SUITE_P(Outages, LongOutageTest,
                         testing::Values(Outage::kClientFails, Outage::kFolderGone));

class StoreStopTest : public ControllerTest {
 protected:
  StoreStopTest() { parameters.ConstellationFileCacheSize_MB = -1; }

  // Hands a dat to the running controller, as the writer does.
  void Finish(int64_t datId) {
    Dat(datId).Write(controller.UploadFolder());
    ASSERT_EQ(controller.PostFinishedFile(Dat(datId).Dat()), HandOver::kAccepted);
  }
  std::vector<std::string> Waiting() const { return FileNames(Upload(), ".d"); }
};

// A dat that was in the upload folder at the start reads from there until the store takes it.
TEST_F(StoreStopTest, ALeftoverPlaysWhileTheStoreIsAwayAndIsUploadedOnceItIsBack) {
  const DatBuilder dat = Dat(At(10));
  const std::string bytes = ReadFile(dat.Write(Root()), 0, 4096);
  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(AwaitLog("[Error: copen_write()]"));

  const auto readHead = [&] {
    std::string head(bytes.size(), '\0');
    uint32_t read = 0;
    uint32_t toEnd = 0;
    const bool answered = Query().ReadData(At(10), dat.Dat().seq, 0, 0, head.size(),
                                           reinterpret_cast<uint8_t*>(head.data()), &read, &toEnd);
    return answered && read == head.size() ? head : std::string();
  };
  EXPECT_TRUE(readHead() == bytes);
  ASSERT_TRUE(Query().Open(kChannel, kSourceConstellation));  // lets go of the dat

  backend.store.up = true;
  ASSERT_TRUE(WaitUntil([&] {
    platform.Advance(kMsPerSecond);
    return Waiting().empty();
  }));
  EXPECT_THAT(backend.StoredFiles(), SizeIs(1));
  EXPECT_TRUE(readHead() == bytes);
}

// In the store it would have no documents, and nothing would ever remove it; in the upload folder
// the next start would list it again. The dat of the next hour is kept, in the store and listed.
TEST_F(StoreStopTest, ADatWhoseHourIsTrimmedWhileItWaitsStaysTrimmedAfterARestart) {
  backend.store.up = false;
  ASSERT_TRUE(OpenAndStart());
  Post(At(10), 2);
  ASSERT_NO_FATAL_FAILURE(Finish(At(10)));
  ASSERT_TRUE(AwaitLog("[Error: copen_write()]"));
  controller.DeleteHour(kChannel, RecordedHour::OfMs(At(10)));

  backend.store.up = true;
  ASSERT_NO_FATAL_FAILURE(Finish(At(11)));
  const std::string trimmed = ZaBuildFileName(Dat(At(10)).Dat()).value();
  ASSERT_TRUE(WaitUntil([&] {
    platform.Advance(kMsPerSecond);
    return Waiting().empty();
  }));
  EXPECT_THAT(backend.StoredFiles(), ElementsAre(testing::Not(HasSubstr(trimmed))));

  controller.Stop();
  ASSERT_TRUE(OpenAndStart());
  EXPECT_TRUE(WaitUntil([&] { return Waiting().empty(); }));
  EXPECT_THAT(backend.StoredFiles(), ElementsAre(testing::Not(HasSubstr(trimmed))));
  EXPECT_EQ(DocumentsOf(At(10)), 0);
  EXPECT_EQ(DocumentsOf(At(11)), 2);
}

// The first write is held until the stop has begun; from then on each takes so long on the clock.
// The stop uploads for as long as the database has, and waits for a write that it began. The clock
// also runs with real time, so the n-th write ends n steps after the stop however slow the build.
TEST_F(StoreStopTest, AStopWaitsForTheStoreOnlySoLong) {
  constexpr int kDats = 12;
  const struct {
    uint32_t writeMs;
    int writes;
    uint32_t stopMs;
  } kCases[] = {{3500, 3, 15000}, {60000, 1, 65000}};
  for (int hour = 10; const auto& each : kCases) {
    SCOPED_TRACE(each.writeMs);
    std::atomic<int> writes = 0;
    std::atomic<bool> held = true;
    std::atomic<uint32_t> stopTick = 0;
    backend.store.beforeWrite = [&] {
      if (writes++ == 0) held.wait(true);
      const uint32_t endTick = stopTick + writes * each.writeMs;
      const uint32_t nowTick = platform::TickMs();
      if (static_cast<int32_t>(endTick - nowTick) > 0) platform.Advance(endTick - nowTick);
    };
    ASSERT_TRUE(OpenAndStart());
    const size_t storedBefore = backend.StoredFiles().size();
    for (int i = 0; i < kDats; ++i) ASSERT_NO_FATAL_FAILURE(Finish(At(hour, i)));
    ASSERT_TRUE(WaitUntil([&] { return writes == 1; }));

    stopTick = platform::TickMs();
    std::jthread stopping([&] { controller.Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return controller.UploadFolder().empty(); }));
    held = false;
    held.notify_all();
    stopping.join();
    EXPECT_EQ(writes, each.writes);
    EXPECT_LE(platform::TickMs() - stopTick, each.stopMs);
    EXPECT_THAT(Waiting(), SizeIs(kDats - each.writes));

    backend.store.beforeWrite = nullptr;
    ASSERT_TRUE(OpenAndStart());
    EXPECT_TRUE(WaitUntil([&] { return Waiting().empty(); }));
    EXPECT_THAT(backend.StoredFiles(), SizeIs(storedBefore + kDats));
    controller.Stop();
    ++hour;
  }
}

TEST(UploadRetriesTest, WaitsLongerAfterEachRoundThatUploadsNoneAndNoDatHoldsUpTheOthers) {
  CnUploadRetries retries;
  for (const uint64_t seq : {1, 2, 3}) {
    retries.Add({.dat = {.seq = seq}, .origin = CnUploadOrigin::kNew}, /*nowTick=*/0);
  }
  std::vector<uint64_t> tried;
  bool storeIsUp = false;
  const auto retryAt = [&](uint32_t tick) {
    retries.RetryDue(
        tick,
        [&](const CnUploadRetries::Waiting& waiting) {
          tried.push_back(waiting.dat.seq);
          return storeIsUp && waiting.dat.seq != 1;  // the first one never goes
        },
        [] { return true; });
  };
  uint32_t due = 1000;
  for (const uint32_t delayAfter : {2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    retryAt(due - 1);
    retryAt(due);
    EXPECT_EQ(retries.DelayMs(), delayAfter);
    due += delayAfter;
  }
  EXPECT_THAT(tried, ElementsAre(1, 2, 3, 1, 2, 3, 1));  // one call a round

  tried.clear();
  storeIsUp = true;
  retryAt(due);
  EXPECT_THAT(tried, ElementsAre(2, 3, 1));
  EXPECT_EQ(retries.Size(), 1u);
  EXPECT_EQ(retries.DelayMs(), 1000u);
}

}  // namespace
}  // namespace fv::test
