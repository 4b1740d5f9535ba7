// Setting the recording service up, starting it and stopping it.

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>

#include "foundation/text.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// ExpectLastError pairs this source number with a line number to pick out one report.
constexpr uint32_t kServiceSource = 41;

// Asks for the total alone, with no buffer. The result of the call is ignored because it is 0 when
// the buffer is too small, even though the total is written. Starting from -1 keeps an unwritten
// total from passing for "none held".
int HeldLocations(Recorder& recorder) {
  int32_t total = -1;
  recorder->GetRecordingLocations(nullptr, 0, &total);
  return total;
}

// Checks the error in both places where it appears, as the last error and as a notification to the
// host. Other reports may stand beside it. The line tells apart checks that share a text, so the
// numbers in the tests must follow when the reported ones change.
void ExpectLastError(Recorder& recorder, uint32_t line, const std::string& text) {
  EXPECT_EQ(recorder.GetLastError().text, text);
  EXPECT_THAT(recorder.Reports(),
              Contains(Recorder::Report{NotifyKind::kReport, kServiceSource, line}))
      << text;
}

TEST(RecordingServiceTest, InconsistentArgumentsAreNamed) {
  Recorder recorder;
  const time_span_limit limit{Channel(1), 24};
  struct Case {
    int locations, channels, limits;
    bool withChannels, withLimits, useRecord, useThread;
    uint32_t line;
    std::string argument;
  };
  // Each row breaks one rule: a count without its list, a list without its count, a negative
  // count, channels without recording, or recording and time limits without the worker thread. The
  // first row has no location, which is reported before anything else.
  const Case cases[] = {{0, 0, 0, false, false, false, false, 1184, "location_info"},
                        {1, 1, 0, false, false, true, true, 1191, "channel_info"},
                        {1, 0, 0, true, false, true, true, 1191, "channel_info"},
                        {1, 0, -1, false, false, false, true, 1198, "time_span_limit"},
                        {1, 1, 0, true, false, false, true, 1207, "use_record"},
                        {1, 0, 0, false, false, true, false, 1217, "use_worker_thread"},
                        {1, 0, 1, false, true, false, false, 1217, "use_worker_thread"}};
  for (const Case& c : cases) {
    // One recorder serves all rows, so a refused call must leave nothing behind that changes the
    // next answer.
    EXPECT_EQ(recorder->SetupService(recorder.locations.data(), nullptr, c.locations,
                                     c.withChannels ? recorder.channels.data() : nullptr,
                                     c.channels, c.withLimits ? &limit : nullptr, c.limits, 0,
                                     c.useRecord, c.useThread, nullptr),
              0);
    ExpectLastError(recorder, c.line, "invalid parameter: \"" + c.argument + "\"");
  }
}

// Walks through what a set-up demands in the order in which it checks: server information,
// read-only parameters, then read-write ones. Each step supplies one thing and expects the
// complaint to move on to the next.
TEST(RecordingServiceTest, TheHostMustIntroduceItselfFirst) {
  const TempFolder folder;
  const ZaLocationInfo location = MakeLocation(folder.Path());
  FakeHost host;
  // Created by hand because a Recorder would already have introduced itself. The host is declared
  // first, as the library keeps a pointer to it for the callbacks.
  IFramevault* library = CreateFramevault(0, nullptr, nullptr, 0);
  const auto setupError = [&] {
    // Zeroed, and filled only when the set-up fails, so an empty string means success.
    ZaChar text[128] = {};
    if (library->SetupService(&location, nullptr, 1, nullptr, 0, nullptr, 0, 0, 0, 0, nullptr) ==
        0) {
      library->GetLastError(nullptr, nullptr, text, std::size(text), nullptr);
    }
    return ToUtf8(text);
  };
  const uint8_t block = 1;
  EXPECT_EQ(setupError(), "host server information is not set");
  library->SetLocalHostServerInfo(1, &block, 1, &block, 1);
  EXPECT_EQ(setupError(), "failed to handle read-only parameters");
  // The first argument selects the set of parameters: 1 for the read-only ones, which need just a
  // getter, and 0 for the read-write ones, which need a setter too.
  library->SetParameterCallbacks(1, nullptr, FakeHost::Getter, &host, nullptr);
  EXPECT_EQ(setupError(), "failed to handle read-write parameters");
  library->SetParameterCallbacks(0, FakeHost::Setter, FakeHost::Getter, &host, nullptr);
  EXPECT_EQ(setupError(), "");
  EXPECT_EQ(DestroyFramevault(library), 1);
}

TEST(RecordingServiceTest, AFailedSetupHoldsNothingAndTheNextOneWorks) {
  // Each case spoils a recorder that has already been set up once, and names the text that the
  // next set-up must fail with. The (1) in the second text is the index of the absent folder,
  // which comes after the good one, so the failure strikes when one location has already been
  // dealt with.
  const std::pair<std::function<void(Recorder&)>, std::string> cases[] = {
      {[](Recorder& r) { r.locations.push_back(r.locations[0]); }, "duplicate storage locations"},
      {[](Recorder& r) { r.locations.push_back(MakeLocation(r.Root() + "/absent")); },
       "failed to list files in the storage location (1), error = (3)"},
      {[](Recorder& r) { r.host.Set("MinDurationInSection", 0); },
       "invalid parameter: \"MinDurationInSection\""},
      {[](Recorder& r) { r.host.Set("CacheItemCountPerChunk", 100'000); }, "memory is exhausted"},
      {[](Recorder& r) { r.channels.resize(9); }, "channel count (9) exceeds constraint (8)"},
      {[](Recorder& r) { r.host.Set("RecycleCtrlFlags", 2); },
       "invalid operation: \"Constellation clients are not set\""},
      {[](Recorder& r) {
         // Server 99 was not introduced with AddServer, so there is nothing to record about where
         // the channel comes from.
         r.AddChannel({99, 0, 0});
       },
       "server information for recording channel (99 0 0) is not set"},
  };
  for (const auto& [spoil, error] : cases) {
    Recorder recorder;
    ASSERT_TRUE(recorder.Setup());
    spoil(recorder);
    EXPECT_FALSE(recorder.Setup()) << error;
    EXPECT_EQ(recorder.GetLastError().text, error);
    // The good location is released along with the bad one, and the set-up that succeeded before
    // is not restored either.
    EXPECT_EQ(HeldLocations(recorder), 0);
    EXPECT_EQ(recorder->StartService(), 0) << "the earlier set-up is gone too";

    // Undoes every kind of spoiling at once, whichever case is running. The same library is used
    // again, so anything that the failed attempt kept would get in the way here.
    recorder.locations.resize(1);
    recorder.channels.resize(1);
    recorder.host.Set("MinDurationInSection", 4900);
    recorder.host.Set("CacheItemCountPerChunk", 16);
    recorder.host.Set("RecycleCtrlFlags", 0);
    ASSERT_TRUE(recorder.Start()) << error;
    const Footage clip = RecordClip(recorder.Library(), Channel(0), 1);
    EXPECT_TRUE(Player(recorder.Library(), Channel(0)).AwaitFrames(clip.size()));
  }
}

// Covers the order of calls: set up, start, stop, and set up again before the next start. Whatever
// comes out of turn is refused without harm to the recording in progress.
TEST(RecordingServiceTest, ARunningServiceRefusesWhatWouldDisturbIt) {
  Recorder recorder;
  EXPECT_EQ(recorder->StartService(), 0);
  ExpectLastError(recorder, 1786, "unspecified error");
  ASSERT_TRUE(recorder.Setup());
  // Stopping a service that was set up but not started succeeds and changes nothing, so the start
  // below needs no new set-up. After a real run the stop does drop it, as the end of the test
  // shows.
  EXPECT_EQ(recorder->StopService(), 1) << "and keeps the set-up";
  ASSERT_EQ(recorder->StartService(), 1);
  Camera camera(recorder.Library(), Channel(0));

  const uint8_t block = 1;
  EXPECT_EQ(recorder->StartService(), 0);
  EXPECT_EQ(recorder->SetParameterCallbacks(2, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(recorder->SetClockCallback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(recorder->SetLocalHostServerInfo(1, &block, 1, &block, 1), 0);
  EXPECT_FALSE(recorder.Setup());
  ExpectLastError(recorder, 1226, "invalid operation: \"service is already started\"");
  // The camera was opened before the refused calls, so its frames show that the running service
  // was left as it was.
  EXPECT_TRUE(camera.Record(2));

  EXPECT_EQ(recorder->StopService(), 1);
  EXPECT_EQ(HeldLocations(recorder), 0);
  EXPECT_EQ(recorder->StartService(), 0) << "every start needs its own set-up";
  EXPECT_THAT(recorder.FileNotices(), SizeIs(1)) << "the stop closed the open channel";
}

TEST(RecordingServiceTest, RepairIsOverAtOnceWithNothingToRepair) {
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  // Set to nines so that the zeros are seen to be written and not merely left over.
  uint32_t figures[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(
      recorder->GetRepairProgress(figures, figures + 1, figures + 2, figures + 3, figures + 4), 1);
  EXPECT_THAT(figures, testing::ElementsAre(0, 0, 0, 0, 0));
}

TEST(RecordingServiceTest, TwoLibrariesCannotHoldOneFolder) {
  Recorder first;
  Recorder second;
  // The second recorder asks for its own folder as well as the one that the first holds. The clash
  // is found across libraries and reported just like a duplicate within one list.
  second.locations.push_back(first.locations[0]);
  ASSERT_TRUE(first.Start());
  EXPECT_FALSE(second.Setup());
  ExpectLastError(second, 1261, "duplicate storage locations");
  first->StopService();
  // The second asks again with the same list. Its own folder must not have stayed reserved by the
  // refused attempt, and the first one's must be free after the stop.
  EXPECT_TRUE(second.Start());
}

TEST(RecordingServiceTest, TheConfigurationCanBeReadBackAndCompared) {
  Recorder recorder(2);
  // Parameters are read during the set-up, so this has to come first for IsIrcEnabled to answer 1
  // below.
  recorder.host.Set("IdxCtrlFlags", 4);
  const ZaLocationRecord records[2] = {{u"left"}, {u"right"}};
  int32_t maxChannels = 0;
  // Calls the library directly, as this test passes location records and wants the largest channel
  // count back.
  ASSERT_EQ(recorder->SetupService(recorder.locations.data(), records, 2, recorder.channels.data(),
                                   1, nullptr, 0, 0, 1, 1, &maxChannels),
            1);
  int32_t ircEnabled = 0;
  recorder->IsIrcEnabled(&ircEnabled);
  EXPECT_EQ(std::pair(maxChannels, ircEnabled), std::pair(8, 1));
  EXPECT_THAT(recorder.LogText(), HasSubstr("Listed files: 0, 0 min "));

  ZaLocationInfo location;
  int32_t total = 0;
  // Room for one of two locations: the call gives 0, yet the first location and the total are
  // filled in.
  EXPECT_EQ(recorder->GetRecordingLocations(&location, 1, &total), 0);
  EXPECT_EQ(std::pair(RootPath(location), total), std::pair(recorder.Root(0), 2));
  ZaLocationRecord copies[2];
  EXPECT_EQ(recorder->GetLocationRecords(copies, 2, nullptr), 1);
  EXPECT_EQ(ToUtf8(copies[1].text), "right");

  const channel_info proposed{.channel = Channel(5)};
  // Starts as 1 so that the 0 for "same folders" is seen to be written.
  uint32_t locationsChanged = 1;
  ChannelChange change;
  int32_t copied = 0;
  EXPECT_EQ(recorder->CompareConfiguration(recorder.locations.data(), 2, &proposed, 1,
                                           &locationsChanged, &change, 1, &total, &copied),
            1);
  // The set-up has channel 0 and the proposal has channel 5, which makes two changes: one channel
  // added and one gone. The buffer takes one, and the added channel is the one that comes first.
  EXPECT_EQ(std::tuple(locationsChanged, total, copied), std::tuple(0U, 2, 1));
  EXPECT_EQ(std::pair(change.channel, change.change), std::pair(Channel(5), kChannelAdded));
  EXPECT_EQ(recorder->CompareConfiguration(recorder.locations.data(), 2, nullptr, 1, nullptr,
                                           nullptr, 0, nullptr, nullptr),
            0);
  ExpectLastError(recorder, 1479, "invalid parameter: \"channel_info\"");
}

// Records as server 3, makes the local server an alias for it, and plays the clip back under the
// local id. The new id is the first argument and the old one the second.
TEST(RecordingServiceTest, AnAliasPutsOldRecordingsUnderTheNewId) {
  constexpr ChannelKey kBefore{3, 0, 0};
  Recorder recorder(2);
  // A channel of another server is refused at the set-up until that server's information is known.
  recorder.AddServer(kBefore.serverId);
  recorder.channels[0].channel = kBefore;
  ASSERT_TRUE(recorder.Start());
  const Footage clip = RecordClip(recorder.Library(), kBefore, 3);
  {
    // The fault lasts as long as this scope. One failed write on the first disk makes the call
    // report failure, while the second disk still gets its file. Outside the scope the same call
    // is repeated and completes, so an alias that is half stored does not stand in the way.
    FakePlatform platform;
    platform.Inject({.call = FileCall::kWrite, .pathContains = "disk0/fv_config"});
    EXPECT_EQ(recorder->AddServerIdAlias(kLocalServerId, kBefore.serverId), 0);
  }
  EXPECT_TRUE(Exists(recorder.Root(1) + "/fv_config")) << "one bad disk does not stop the others";
  EXPECT_EQ(recorder->AddServerIdAlias(kLocalServerId, kBefore.serverId), 1);

  // A new library has to take the alias from the disks, as nothing in memory is left to know it.
  recorder.Reload();
  recorder.channels[0].channel = Channel(0);
  ASSERT_TRUE(recorder.Start());
  EXPECT_EQ(Player(recorder.Library(), Channel(0)).PlayForward(), clip);
}

TEST(RecordingServiceTest, AFailedWriteShowsInTheStatusAndTheServiceStillStops) {
  // Declared before the recorder, so that it is in place before the library touches a file and is
  // destroyed after the library.
  FakePlatform platform;
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  // With nothing wrong the status is 0, and every output may be null.
  EXPECT_EQ(recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  platform.Inject({.call = FileCall::kWrite, .pathContains = "0.d", .times = Fault::kForever});
  Camera camera(recorder.Library(), Channel(0));
  // Frames are accepted before they are on disk, so a failed write comes back to the camera late.
  // The recording is long enough for that to happen while it still runs.
  EXPECT_FALSE(camera.Record(1000));
  EXPECT_EQ(recorder->StopService(), 1);
  // With every write to the file failing, no finished file may be announced to the host.
  EXPECT_THAT(recorder.FileNotices(), IsEmpty());

  uint32_t error = 0;
  // Starts as 1, so the 0 expected below must have been written.
  uint32_t brokenSet = 1;
  ZaLocationInfo location;
  EXPECT_EQ(recorder->GetStatus(nullptr, &error, &location, nullptr, &brokenSet, nullptr), 1);
  EXPECT_EQ(std::tuple(error, brokenSet, RootPath(location)), std::tuple(1U, 0U, recorder.Root()));
}

// Without descriptors the dat cannot be opened, which the recycling reports only as a warning.
TEST(RecordingServiceTest, AChannelWithoutADatShowsItsLocationInTheStatus) {
  FakePlatform platform;
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  // Injected after the start, so the set-up finds its files normally and the fault strikes when
  // the channel needs one.
  platform.Inject({.call = FileCall::kOpen,
                   .pathContains = ".d",
                   .error = SystemError::kOutOfResources,
                   .times = Fault::kForever});
  Camera camera(recorder.Library(), Channel(0));
  EXPECT_FALSE(camera.Record(2));

  uint32_t error = 0;
  ZaLocationInfo location;
  EXPECT_EQ(recorder->GetStatus(nullptr, &error, &location, nullptr, nullptr, nullptr), 1);
  // The failure to open reaches the status with the folder it happened in, so the host can tell
  // which disk to look at.
  EXPECT_EQ(std::tuple(error, RootPath(location)), std::tuple(1U, recorder.Root()));
}

// Enough channels that two descriptors each exceed the soft limit that the test sets.
constexpr int kManyChannels = 100;
// At two descriptors each, 100 channels need 200, which this limit cannot meet.
constexpr rlim_t kTightLimit = 150;

// Raises the channel limit first, as the set-up would otherwise refuse the count before it looks
// at descriptors. The loop starts at 1 because a Recorder already has channel 0. Returns its
// argument so that Setup can be chained to it.
Recorder& WithManyChannels(Recorder& recorder) {
  recorder.host.Set("MaxChannelCount", kManyChannels);
  for (int device = 1; device < kManyChannels; ++device) recorder.AddChannel(Channel(device));
  return recorder;
}

rlimit DescriptorLimit() {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

TEST(RecordingServiceTest, SetupRaisesTheSoftDescriptorLimitThatItsChannelsNeed) {
  const rlimit before = DescriptorLimit();
  // The set-up can raise the soft limit only as far as the hard one, so there must be room for 300
  // descriptors or the test proves nothing.
  ASSERT_GE(before.rlim_max, 2 * kTightLimit) << "the host allows too few descriptors to test";
  // Lowers the soft limit and keeps the hard one, since an ordinary process cannot raise that
  // again.
  const rlimit tight{kTightLimit, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  Recorder recorder;
  const bool setUp = WithManyChannels(recorder).Setup();
  // Read between the set-up and the restoring, and compared afterwards. The old limit is put back
  // before the checks so that later tests in this process are not left with the tight one.
  const rlimit after = DescriptorLimit();
  static_cast<void>(setrlimit(RLIMIT_NOFILE, &before));
  EXPECT_TRUE(setUp);
  EXPECT_GE(after.rlim_cur, rlim_t{2 * kManyChannels});
  EXPECT_LE(after.rlim_cur, before.rlim_max);
}

// The hard limit cannot be raised again, so it is lowered in a process of its own.
TEST(RecordingServiceDeathTest, SetupWithTooFewDescriptorsFailsAndNamesTheNeed) {
  // This style runs the test binary afresh for the child instead of going on in a forked copy,
  // which would have just the calling thread of a process that may have several.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what went wrong: 2 if the limit could not be set, 3 if the set-up
  // succeeded after all, 4 if it failed but kept a location or changed the limit.
  const auto setUpWithTightLimit = [] {
    const rlimit tight{kTightLimit, kTightLimit};
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) std::exit(2);
    Recorder recorder;
    if (WithManyChannels(recorder).Setup()) std::exit(3);
    const std::string text = recorder.GetLastError().text;
    // EXPECT_EXIT matches its pattern against the standard error output of the child, so the
    // message has to be printed there.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(HeldLocations(recorder) == 0 && DescriptorLimit().rlim_cur == kTightLimit ? 0 : 4);
  };
  EXPECT_EXIT(setUpWithTightLimit(), testing::ExitedWithCode(0),
              "file descriptors are too few: [0-9]+ needed, 150 allowed");
}

TEST(RecordingServiceTest, ADirectoryAnalyzerRunsOnlyOnFoldersThatNoServiceHolds) {
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  // Leaves a file with footage for the analyzer to find.
  RecordClip(recorder.Library(), Channel(0), 6);
  const TempFolder output;
  const std::string reports = output.Subfolder("Log");
  CZaDirAnalyzer* analyzer = recorder->CreateDirAnalyzer();
  // Refused for want of an output folder. The accepted call differs in that argument alone.
  EXPECT_EQ(recorder->SetDirAnalyzerOptions(analyzer, 1, 0, 1, 0, 5, 3, 0, nullptr), 0);
  ASSERT_EQ(recorder->SetDirAnalyzerOptions(analyzer, 1, 0, 1, 0, 5, 3, 0,
                                            ToUtf16(output.Path()).c_str()),
            1);
  // Service and analyzer exclude each other in both directions: the analyzer is refused while the
  // service runs, and the set-up is refused while the analyzer does.
  EXPECT_EQ(recorder->StartDirAnalyzer(analyzer, recorder.locations.data(), 1, 4, 0), 0);
  recorder->StopService();
  ASSERT_EQ(recorder->StartDirAnalyzer(analyzer, recorder.locations.data(), 1, 4, 0), 1);
  EXPECT_FALSE(recorder.Setup());

  uint32_t results[7] = {};
  EXPECT_TRUE(
      WaitUntil([&] { return recorder->GetDirAnalyzerResult(analyzer, results) && results[4]; }));
  EXPECT_EQ(recorder->IsDirAnalyzerRunning(analyzer), 1);
  EXPECT_EQ(recorder->StopDirAnalyzer(analyzer, results), 1);
  EXPECT_THAT(results, ::testing::ElementsAre(1, ::testing::_, 1, 1, 1, 1, 0));
  EXPECT_THAT(FileNames(reports, ".csv"), SizeIs(1));
  // Stopping is enough to release the folder; the analyzer itself is destroyed only afterwards.
  EXPECT_TRUE(recorder.Setup());
  EXPECT_EQ(recorder->DestroyDirAnalyzer(analyzer), 1);
}

}  // namespace
}  // namespace fv::test
