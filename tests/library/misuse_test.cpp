// What a careless host does: null pointers, negative counts, absurd parameters and stale handles.

#include <gmock/gmock.h>

#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

using ::testing::Each;

// The null pointer constant converts to whichever object or function pointer type a parameter has,
// so one name serves for data, texts, handles and callbacks alike.
constexpr auto n = nullptr;

// Each call lacks something that it needs in any state.
std::vector<int> RefusedCalls(IFramevault& l) {
  const ZaLocationInfo location;
  const ChannelKey channel = Channel(0);
  // HasRecord refuses an empty span on its own account, so the span has a length here and the
  // counts of -1 are what is left to refuse.
  const _ZATIME later = kFootageStart + 1000;
  uint8_t bytes[kHostServerInfoSize] = {};
  uint64_t id = 0;
  int32_t answer = 0;
  // The elements of a braced list are evaluated from left to right, so the position that Each
  // prints on a failure tells which call misbehaved. Calls that return a pointer are compared with
  // null, which makes their refusal a 0 like the others. StartAutarkyService has no argument to
  // spoil; it relies on the set-up before it having been refused.
  return {l.SetParameterCallbacks(-1, n, n, n, n),
          l.SetLocalHostServerInfo(1, n, 1, n, 1),
          l.GetLocalHostServerInfo(n, bytes, -1, bytes, -1),
          l.UpdateHostServerInfo(1, bytes, -1, bytes, -1),
          l.GetHostServerInfo(kLocalServerId, n, 144, n, 64),
          l.SetLocalHostServerDetail(n, 1),
          l.SetHostServerDetail(0, bytes, 1),
          l.SetupService(&location, n, -1, n, 0, n, 0, 0, 0, 0, n),
          l.CompareConfiguration(&location, 1, n, 0, n, n, -1, n, n),
          l.SetupAutarkyService(&location, 1, bytes, -1, n, 0),
          l.StartAutarkyService(),
          l.LockDatFile(n),
          l.UnlockDatFile(u""),
          l.GetChannelList(-1, n, 0, n, n),
          l.GetServerIdList(kSourceMain, &id, -1, n, n),
          l.GetRecordDays(kSourceMain, 1, &channel, -1, 0, n, 0, n, 0, n, n),
          l.HasRecord(kSourceMain, 0, n, 0, n, n, &answer, 1),
          l.HasRecord(kSourceMain, 1, &channel, -1, &kFootageStart, &later, &answer, -1),
          l.OpenQuery(n, kSourceMain) != n,
          l.CloseQuery(n),
          l.FetchConstellationDat(n, n),
          l.FetchConstellationDat(u"no dat", u"nowhere"),
          l.SetDirAnalyzerOptions(n, 0, 0, 0, 0, 0, 0, 0, u"."),
          l.StartDirAnalyzer(n, &location, 1, 0, 0),
          l.StopDirAnalyzer(n, n),
          l.GetDirAnalyzerResult(n, n),
          l.IsDirAnalyzerRunning(n),
          l.OpenLog(1, n, n, 0, -1, -1),
          l.CloseLog(-1),
          l.WriteLog(0, 3, n),
          FV_SetConstellationClients(&l, n, n, n),
          FV_OpenChannel(&l, n, FV_CodecTag("H264"), n, 0, 0, 0) != n};
}

// Each call wants no output at all.
std::vector<int> AcceptedCalls(IFramevault& l) {
  // The results of these two are not collected. It is enough that they return when given a null
  // output and the largest possible argument.
  l.IsIrcEnabled(n);
  l.CompactMemory(INT32_MAX);
  // The version is compared with 4 so that it fits the common expectation of 1. A negative size
  // passes here because the buffer beside it is null, and destroying a null analyzer succeeds
  // although stopping one is refused above.
  return {l.GetVersion(n, n, n, n) == 4,
          l.ListHostServerIds(n, 5, n, n),
          l.GetAutarkyLocations(n, -1, n),
          l.GetLastError(n, n, n, -1, n),
          l.GetRepairProgress(n, n, n, n, n),
          l.StopAutarkyService(),
          l.DestroyDirAnalyzer(n)};
}

// Whether these succeed depends on the state and not on the arguments: the caller expects 1 while
// the service runs and 0 otherwise. The size of 100 goes with null texts, and the one-character
// buffer with sizes of at most 1, so a call that honours its size stays within bounds.
std::vector<int> Reports(IFramevault& l) {
  FvStatisticsRecord record;
  ZaChar text[1];
  return {l.ResetStatistics(),
          l.GetMemoryStatistics(&record, -1, text, text),
          l.GetInputStatistics(&record, 100, n, n, n, 5, n, n),
          l.GetOutputStatistics(n, 100, n, n),
          l.GetReminderStatistics(&record, 1, text, n),
          l.GetIndexStatistics(&record, 100, n, n, n),
          l.GetRemoteStatistics(&record, INT32_MIN, text),
          l.LogStatistics()};
}

// Each call lacks a buffer that it needs, or gives one a negative size.
std::vector<int> RefusedQueryCalls(IFramevault& l, CZaQuery* q) {
  uint8_t bytes[1];
  return {l.BrowseItems(q, n, n, 0, n, n, n, 1, n, n),
          l.ListItems(q, 0, 0, 0, 0, 0, n, 1, n),
          l.ReadItemTables(q, 0, 0, -1, n, n, n, -1, n, n, n, -1, n, n),
          l.ReadFrameAt(q, 0, 0, 0, -1, n, n, n, n, 1, n, n),
          l.ReadPrevFrame(q, 0, n, n, n, n, n, n, n, 1, n, n),
          l.ReadNextFrame(q, 0, n, n, n, n, n, n, bytes, -1, n, n),
          l.ReadData(q, 0, 0, -1, -1, -1, n, n, n),
          l.GetDatFilePath(q, 0, 0, -1, n, kZaMaxPath),
          l.ReadDatTail(q, 0, 0, -1, bytes, -1, n, 0, n, 0)};
}

// The same calls go through four states of one library: created, set up, recording and stopped.
// The footage is compared last, after a restart, to show that none of the misuse damaged what was
// recorded in between.
TEST(MisuseTest, BadArgumentsAreRefusedInEveryStateAndDisturbNothing) {
  Recorder recorder;
  IFramevault& library = recorder.Library();
  const auto misuse = [&](const char* state, int running) {
    SCOPED_TRACE(state);
    EXPECT_THAT(RefusedCalls(library), Each(0));
    EXPECT_THAT(AcceptedCalls(library), Each(1));
    EXPECT_THAT(Reports(library), Each(running));
    EXPECT_THAT(RefusedQueryCalls(library, nullptr), Each(0));
    // The temporary Player lives until the whole expression has been evaluated, so its query stays
    // open for all the calls. While the service runs, the refusals therefore come from the missing
    // buffers and not from the query.
    EXPECT_THAT(RefusedQueryCalls(library, Player(library, Channel(0)).Query()), Each(0));
  };
  misuse("created", 0);
  ASSERT_TRUE(recorder.Setup());
  misuse("set up", 0);
  ASSERT_EQ(library.StartService(), 1);
  Camera camera(library, Channel(0));
  ASSERT_TRUE(camera.Record(6));
  misuse("recording", 1);
  library.StopService();
  misuse("stopped", 0);
  // StopService drops the set-up, so this goes through Recorder::Start, which sets up again, and
  // not through StartService alone.
  ASSERT_TRUE(recorder.Start());
  EXPECT_EQ(Player(library, Channel(0)).PlayForward(), camera.Recorded());
}

// The second pass also sets up an autarky service, which StopService is not asked to end. The
// stale query is thus tried with and without something else still set up in the library.
TEST(MisuseTest, AQueryOfAnEarlierRunFailsAndIsNotMistakenForANewOne) {
  for (const bool poolsAreKept : {false, true}) {
    // Declared before the recorder and so destroyed after it: the folder must exist for as long as
    // the library may hold it.
    const TempFolder empty;
    const ZaLocationInfo foreign = MakeLocation(empty.Path());
    Recorder recorder;
    ASSERT_TRUE(!poolsAreKept || recorder->SetupAutarkyService(&foreign, 1, n, 0, n, 0) == 1);
    ASSERT_TRUE(recorder.Start());
    const Footage clip = RecordClip(recorder.Library(), Channel(0), 6);
    Player stale(recorder.Library(), Channel(0));
    // Recorded frames become readable with a delay, so playing at once could return a shorter
    // clip.
    ASSERT_TRUE(stale.AwaitFrames(clip.size()));
    ASSERT_EQ(stale.PlayForward(), clip);

    recorder->StopService();
    ASSERT_TRUE(recorder.Start());
    // The new query is opened while the old one is still unclosed, so both handles exist when the
    // library has to tell them apart.
    Player fresh(recorder.Library(), Channel(0));
    EXPECT_EQ(recorder->GetDatExtent(stale.Query(), n, n, n), 0);
    // Closing still succeeds for a query that can no longer read. The playback after it shows that
    // the close did not hit the fresh query on the same channel.
    EXPECT_EQ(recorder->CloseQuery(stale.Query()), 1);
    EXPECT_EQ(fresh.PlayForward(), clip);
  }
}

TEST(MisuseTest, AChannelOfAnEarlierRunTakesNoFramesAndOutlivesTheLibrary) {
  Recorder recorder;
  ASSERT_TRUE(recorder.Start());
  Camera stale(recorder.Library(), Channel(0), {.preRecording = true});
  ASSERT_TRUE(stale.Record(3));
  recorder->StopService();
  ASSERT_TRUE(recorder.Start());
  // A service is running and has this channel, yet the frame is refused, because the handle
  // belongs to the run before. The clip recorded next shows that the stale handle does not block a
  // new one.
  EXPECT_FALSE(stale.Record(1));
  RecordClip(recorder.Library(), Channel(0), 1);

  // From here on the library that issued the channel is gone. The channel object must stay usable
  // until it is closed, answering with refusals and then closing normally.
  recorder.Reload();
  EXPECT_FALSE(stale.Record(1));
  EXPECT_EQ(stale.Input()->SetPreRecording(1), 0);
  EXPECT_TRUE(stale.Close());
}

TEST(MisuseTest, AForgottenAnalyzerGoesWithTheLibraryAndReleasesItsFolders) {
  Recorder recorder;
  CZaDirAnalyzer* forgotten = recorder->CreateDirAnalyzer();
  // A refused start must not use the analyzer up; the same one starts with a valid count next.
  EXPECT_EQ(recorder->StartDirAnalyzer(forgotten, recorder.locations.data(), -1, 0, 0), 0);
  ASSERT_EQ(recorder->StartDirAnalyzer(forgotten, recorder.locations.data(), 1, 0, 0), 1);
  // The running analyzer holds the folder, so the service cannot have it until the reload takes
  // library and analyzer away together.
  EXPECT_FALSE(recorder.Setup());
  recorder.Reload();
  EXPECT_TRUE(recorder.Setup());
}

// Some bits of these two are meant to keep frames from being written or read.
bool SwitchesFootageOff(std::string_view name) {
  return name == "FileWriterFlags" || name == "ConstellationCtrlFlags";
}

TEST(MisuseTest, AnAbsurdParameterFailsTheSetupOrLeavesAServiceThatWorks) {
  // The loop walks the whole array without asking how many rows were filled, so its length has to
  // be kept in step with the number of parameters.
  FV_ParamInfo rows[45];
  ASSERT_EQ(EnumFramevaultParameter(rows, std::size(rows), n, n), 1);
  for (const FV_ParamInfo& row : rows) {
    if (row.group == kParamGroupSequence || SwitchesFootageOff(row.name)) continue;
    // INT32_MAX / 4 is 536870911, which still fits an int32_t when multiplied by four
    // (2147483644), while INT32_MAX overflows on the first scaling. The two can therefore fail in
    // different places.
    for (const int32_t value : {INT32_MIN, INT32_MAX / 4, INT32_MAX}) {
      SCOPED_TRACE(std::string(row.name) + " = " + std::to_string(value));
      Recorder recorder;
      recorder.host.Set(row.name, value);
      if (!recorder.Start()) {
        EXPECT_NE(recorder.GetLastError().text, "");
        continue;
      }
      Camera camera(recorder.Library(), Channel(0), {.preRecording = true});
      // The order matters: one stretch goes into the pre-recording buffer, switching that off
      // releases it, and the next is recorded live. Recorded() covers both, so a lost or misplaced
      // buffer shows in the comparison.
      ASSERT_TRUE(camera.Record(1) && camera.Input()->SetPreRecording(0) && camera.Record(2) &&
                  camera.Close());
      Player player(recorder.Library(), Channel(0));
      ASSERT_TRUE(player.AwaitFrames(camera.Recorded().size()));
      EXPECT_EQ(player.PlayForward(), camera.Recorded());
    }
  }
}

}  // namespace
}  // namespace fv::test
