// The whole library in Constellation mode, through its public interface.

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "constellation/backend.h"
#include "constellation/source_files.h"
#include "foundation/error_table.h"
#include "foundation/text.h"
#include "foundation/time.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The upper half of the server id is -1 in the documents, while the store's paths show the whole
// id as 18446744069414584321.
constexpr ChannelKey kChannel{0xFFFFFFFF'00000001, 3, 0};

// It starts so many hours after the first.
Footage RecordOneDat(Recorder& recorder, uint32_t hours) {
  // Twelve blocks make three sections, the first of them with five blocks.
  return RecordClip(recorder.Library(), kChannel, /*iblocks=*/12,
                    {.start = kFootageStart + hours * kMsPerHour});
}

void ConfigureChannel(Recorder& recorder) {
  recorder.channels.clear();
  recorder.AddChannel(kChannel);
  recorder.AddServer(kChannel.serverId);
}

// From within the first dat to within the third.
std::vector<OverviewRecord> Browse(IFramevault& library, IndexSource source) {
  return Player(library, kChannel, source)
      .Browse(kFootageStart + 4000, kFootageStart + 2 * kMsPerHour + 1);
}

// All that the source says of each browsed section and its dat, apart from the dat's id.
std::vector<std::string> Describe(IFramevault& library, IndexSource source) {
  // Each section's answers go into one struct whose bytes become a string, so that two sources can
  // be compared as a whole and in order. The initialiser zeroes all members but the row, so table
  // rows that are not filled in compare equal.
  Player player(library, kChannel, source);
  std::vector<std::string> answers;
  for (OverviewRecord row : Browse(library, source)) {
    struct {
      OverviewRecord row;
      SectionInfoRow info;
      IBlockTableRow iblocks[8];
      FrameTableRow frames[32];
      uint8_t header[512];
      uint8_t serverInfo[144];
      uint8_t cameraName[144];
      uint32_t counts[8];
    } answer{.row = row};
    // The numbers that the calls report are part of the answer too, so a source that fills the
    // same rows but counts them differently is noticed.
    uint32_t* counts = answer.counts;
    EXPECT_EQ(library.ReadItemTables(player.Query(), row.datId, row.sectionIndex, 1, &answer.info,
                                     &counts[0], answer.iblocks, std::size(answer.iblocks),
                                     &counts[1], &counts[2], answer.frames,
                                     std::size(answer.frames), &counts[3], &counts[4]),
              1);
    EXPECT_EQ(library.ReadData(player.Query(), row.datId, row.datSeq, 0, /*offset=*/0,
                               sizeof answer.header, answer.header, &counts[5], &counts[6]),
              1);
    EXPECT_EQ(library.ReadDatTail(player.Query(), row.datId, row.datSeq, 0, answer.serverInfo,
                                  sizeof answer.serverInfo, nullptr, 0, answer.cameraName,
                                  sizeof answer.cameraName),
              1);
    // Cleared in both structs that hold it, after the calls above have used the real id.
    answer.row.datId = answer.info.datId = 0;
    answer.info.cameraNameChanged = 0;  // neither a document nor a trailer holds it
    const ByteView bytes = AsBytes(answer);
    answers.emplace_back(bytes.begin(), bytes.end());
  }
  return answers;
}

// A recorder whose library runs in Constellation mode on the switchable back end. Tests record
// whole dats, wait until these have left the upload folder, and then compare what plays with all
// the footage recorded so far. The clients must be set while the service is stopped, so the
// constructor sets them and leaves the start to the test, which can still change settings or
// switches before it.
class ConstellationModeTest : public ::testing::Test {
 protected:
  ConstellationModeTest() {
    recorder.host.Set("RecycleCtrlFlags", 2);
    ConfigureChannel(recorder);
    EXPECT_EQ(SetClients(), 1);
  }

  int SetClients() {
    return FV_SetConstellationClients(&recorder.Library(), &backend.database, &backend.store,
                                      ToUtf16(backend.base.Path()).c_str());
  }

  // Appends to the footage expected of playback, so the hours must rise from call to call.
  void RecordDat(uint32_t hours) {
    const Footage clip = RecordOneDat(recorder, hours);
    recorded.insert(recorded.end(), clip.begin(), clip.end());
  }

  // Waits until as many frames as were recorded can be found, since the index may lag behind the
  // recorder. Both directions are compared with the same list, in the order of recording.
  void ExpectAllPlays() {
    Player player(recorder.Library(), kChannel, kSourceConstellation);
    ASSERT_TRUE(player.AwaitFrames(recorded.size()));
    EXPECT_EQ(player.PlayForward(), recorded);
    EXPECT_EQ(player.PlayBackward(), recorded);
  }

  // Returns as soon as the file is in the store, when its documents may still be missing; the
  // tests with failing inserts rely on that. It suits the first dat only, as it waits for exactly
  // one file.
  [[nodiscard]] bool RecordOneStoredDat() {
    RecordDat(0);
    return WaitUntil([&] { return backend.StoredFiles().size() == 1; });
  }

  // A reloaded library needs its server and its clients again before it starts. What plays
  // afterwards cannot come from the memory of the run before.
  void Restart() {
    recorder.Reload();
    recorder.AddServer(kChannel.serverId);
    ASSERT_EQ(SetClients(), 1);
    ASSERT_TRUE(recorder.Start());
  }

  // The dats, without their marks.
  std::vector<std::string> Waiting() const { return FileNames(recorder.Root() + "/upload", ".d"); }
  // The notices are counted from the beginning, so after a second dat the number to pass is 2.
  // Only the dats must be gone from the folder; marks may still lie there.
  [[nodiscard]] bool AwaitUploads(size_t dats) {
    return WaitUntil([&] { return recorder.FileNotices().size() == dats && Waiting().empty(); });
  }

  // Declared before the recorder and so destroyed after it: the library holds pointers to the
  // database and the store.
  Backend backend;
  Recorder recorder;
  Footage recorded;
};

TEST_F(ConstellationModeTest, AFinishedDatMovesToTheStoreAndItsSectionsToTheDatabase) {
  ASSERT_TRUE(recorder.Start());
  // Clients cannot be replaced while the service runs.
  EXPECT_EQ(SetClients(), 0);
  RecordDat(0);
  ASSERT_TRUE(AwaitUploads(1));
  ExpectAllPlays();
  EXPECT_EQ(backend.store.rangeReads, 0);  // all came from the cache

  const auto names = FileNames(recorder.Root() + "/cache");
  ASSERT_THAT(names, SizeIs(1));
  // The path is made of the server id, device and stream at ten digits each, the date, the hour
  // and the name that the dat also has in the cache.
  const std::string path = "/18446744069414584321/00000000030000000000/20240517/10/" + names[0];
  ASSERT_THAT(backend.StoredFiles(), ElementsAre(path));
  // Compared inside EXPECT_TRUE so that a failure does not print two whole files.
  EXPECT_TRUE(ReadFile(backend.root + path) == ReadFile(recorder.Root() + "/cache/" + names[0]));
  EXPECT_THAT(FileNames(recorder.Root(), ".d"), IsEmpty());

  const std::string head = R"({"ZAVO":1,"serverIDH":-1,"serverIDL":1,"deviceID":3,"streamID":0,)";
  // The overview follows the first section of its hour. The second and third sections fall in the
  // same hour and add none.
  EXPECT_THAT(backend.database.Inserted(),
              ElementsAre(head + R"("datId":1715940000000,"startClock":1715940000000,"datSeq":0,)"
                                 R"("sectionIdx":0,"iblockPos":832,"iblockInfoPos":27024,)"
                                 R"("iblockCount":5,"duration":4800,"frameCount":25})",
                          head + R"("date":20240517,"hour":10})", HasSubstr(R"("sectionIdx":1,)"),
                          HasSubstr(R"("sectionIdx":2,)")));

  const TempFolder target;
  EXPECT_EQ(
      recorder->FetchConstellationDat(ToUtf16(names[0]).c_str(), ToUtf16(target.Path()).c_str()),
      1);
  EXPECT_EQ(FileNames(target.Path()), names);
}

TEST_F(ConstellationModeTest, PlaybackRunsFromRemoteRangesIntoTheOpenDat) {
  // Without a file cache, finished dats have to be read from the store in ranges. It is set before
  // the start.
  recorder.host.Set("ConstellationFileCacheSize_MB", -1);
  ASSERT_TRUE(recorder.Start());
  RecordDat(0);
  RecordDat(1);
  ASSERT_TRUE(AwaitUploads(2));

  // The camera lives to the end of the test, so its dat stays open while the footage is played.
  Camera camera(recorder.Library(), kChannel, {.start = kFootageStart + 2 * kMsPerHour});
  ASSERT_TRUE(camera.Record(/*iblocks=*/8));
  // Of the eight blocks, five make up the first section with its 25 frames. The other three belong
  // to a section that is not complete yet, so their frames are not expected.
  constexpr size_t kFramesInFirstSection = 25;
  recorded.insert(recorded.end(), camera.Recorded().begin(),
                  camera.Recorded().begin() + kFramesInFirstSection);
  ExpectAllPlays();
  EXPECT_GT(backend.store.rangeReads, 0);
  // Reading ranges must leave no temporary files behind.
  EXPECT_THAT(FileNames(recorder.Root() + "/tmp"), IsEmpty());
}

TEST_F(ConstellationModeTest, QueriesAnswerAsTheMainIndexDoesOfTheSameFootage) {
  // A second recorder outside Constellation mode takes the same footage, and its main index gives
  // the answers to compare with.
  Recorder plain;
  ConfigureChannel(plain);
  ASSERT_TRUE(plain.Start());
  // Makes the header and the tables come from the store and not from a local copy of the file.
  recorder.host.Set("ConstellationFileCacheSize_MB", -1);
  ASSERT_TRUE(recorder.Start());
  for (const uint32_t hours : {0, 1, 2, 3}) {
    RecordDat(hours);
    RecordOneDat(plain, hours);
  }
  ASSERT_TRUE(AwaitUploads(4));
  ExpectAllPlays();
  ASSERT_TRUE(WaitUntil([&] { return plain.FileNotices().size() == 4; }));
  ASSERT_TRUE(Player(plain.Library(), kChannel).AwaitFrames(recorded.size()));

  const auto expected = Describe(plain.Library(), kSourceMain);
  // Two empty lists would be equal as well, so the number is checked first.
  EXPECT_THAT(expected, SizeIs(8));
  EXPECT_EQ(Describe(recorder.Library(), kSourceConstellation), expected);

  Player player(recorder.Library(), kChannel, kSourceConstellation);
  const OverviewRecord first = player.Sections().at(0);
  ZaChar name[89];
  const auto getName = [&](int32_t capacity) {
    return recorder->GetDatFilePath(player.Query(), first.datId, first.datSeq, 0, name, capacity);
  };
  // A capacity of 88 is refused and 89 is enough.
  EXPECT_EQ(getName(std::size(name) - 1), 0);
  ASSERT_EQ(getName(std::size(name)), 1);
  // The call gives the bare file name. The first stored file is that of the earliest hour, 10.
  EXPECT_THAT(backend.StoredFiles().at(0), testing::EndsWith("/10/" + ToUtf8(name)));
}

TEST_F(ConstellationModeTest, AnOutageOfBothClientsLosesNothing) {
  ASSERT_TRUE(recorder.Start());
  RecordDat(0);
  ASSERT_TRUE(AwaitUploads(1));
  ExpectAllPlays();

  // Only the second dat is hit: the first has already been uploaded, and its documents are in the
  // database.
  backend.database.up = backend.store.up = false;
  RecordDat(1);
  const auto isUploadError = [](const Recorder::Report& report) {
    return report.kind == NotifyKind::kBackEndError && report.sourceFileId == cn_source::kFinalize;
  };
  // Waits for an upload that has really failed, so that the checks below run in the middle of the
  // outage.
  ASSERT_TRUE(WaitUntil([&] { return std::ranges::any_of(recorder.Reports(), isUploadError); }));
  ExpectAllPlays();  // from the newest items and the file cache
  {
    // Finding the dats by time needs the database: an empty answer would pass for no footage.
    Player player(recorder.Library(), kChannel, kSourceConstellation);
    const _ZATIME begin = kFootageStart;
    const _ZATIME end = kFootageStart + 2 * kMsPerHour;
    OverviewRecord rows[8];
    uint32_t count = 0;
    EXPECT_EQ(recorder->BrowseItems(player.Query(), &begin, &end, 0, nullptr, nullptr, rows,
                                    std::size(rows), nullptr, &count),
              0);
  }
  // What the index holds in memory needs no find.
  uint32_t channels = 0;
  // With no buffer and a capacity of 0, the call only reports the number of channels.
  EXPECT_EQ(recorder->GetChannelList(kSourceConstellation, nullptr, 0, &channels, nullptr), 1);
  EXPECT_EQ(channels, 1u);

  recorder.Reload();
  recorder.AddServer(kChannel.serverId);
  ASSERT_EQ(SetClients(), 1);
  // Setup has to find the overviews, so it fails while the database is down instead of starting
  // with an index that looks empty.
  EXPECT_FALSE(recorder.Setup());
  EXPECT_EQ(recorder.GetLastError().index, errors::kBackEndFailed.index);
  EXPECT_THAT(recorder.GetLastError().text,
              HasSubstr("back end failed: find in com.ZAVO.Tessera/video_overview"));
  // The failed setup must not have touched the dat that still waits for its upload.
  EXPECT_THAT(Waiting(), SizeIs(1));

  backend.database.up = backend.store.up = true;
  // The same library starts after its failed setup, without a reload or new clients.
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(AwaitUploads(2));
  ExpectAllPlays();
}

// The wait for a fetch through the old store must leave the library free: the host's store may
// itself wait for a call into the library before its fetch returns.
TEST_F(ConstellationModeTest, NewClientsWaitForAFetchWithoutHoldingTheLibrary) {
  ASSERT_TRUE(recorder.Start() && RecordOneStoredDat() && AwaitUploads(1));
  // The clients can be replaced only once the service has stopped. Fetching a dat works without
  // it.
  ASSERT_EQ(recorder->StopService(), 1);
  const auto names = FileNames(recorder.Root() + "/cache");
  ASSERT_THAT(names, SizeIs(1));

  backend.store.fetchStalled = true;
  const TempFolder target;
  std::jthread fetch([&] {
    EXPECT_EQ(
        recorder->FetchConstellationDat(ToUtf16(names[0]).c_str(), ToUtf16(target.Path()).c_str()),
        1);
  });
  // The fetch must be inside the old store before the clients are replaced, or there would be
  // nothing to wait for.
  ASSERT_TRUE(WaitUntil([&] { return backend.store.fetching == 1; }));
  std::jthread replace([&] { EXPECT_EQ(SetClients(), 1); });
  // The log shows that the replacement has begun. It cannot finish while the fetch is held up.
  ASSERT_TRUE(WaitUntil([&] { return recorder.LogText().find("replaced") != std::string::npos; }));

  std::atomic<bool> answered = false;
  std::jthread ask([&] {
    int32_t total = 0;
    EXPECT_EQ(recorder->GetRecordingLocations(nullptr, 0, &total), 1);
    answered = true;
  });
  // This is an expectation and not an assertion: leaving the test here would skip the release
  // below, and the threads, which are joined on leaving, would wait for ever.
  EXPECT_TRUE(WaitUntil([&] { return answered.load(); }, std::chrono::seconds(5)));
  // Once released, the fetch and the replacement both have to succeed; their threads check that
  // before the test ends.
  backend.store.fetchStalled = false;
  backend.store.fetchStalled.notify_all();
}

TEST_F(ConstellationModeTest, InsertsThatFailForAWhileAreMadeGoodWhileRecording) {
  ASSERT_TRUE(recorder.Start());
  backend.database.refusesInserts = true;
  ASSERT_TRUE(RecordOneStoredDat());
  // By now the dat is in the store, so the documents have to be made up for after the upload,
  // without a restart.
  backend.database.refusesInserts = false;
  ASSERT_TRUE(WaitUntil([&] {
    return backend.database.Documents(kIndexCollection).size() == 3 &&
           backend.database.Documents(kOverviewCollection).size() == 1;
  }));
  ASSERT_TRUE(AwaitUploads(1));
  // AwaitUploads looks at the dats alone. Here the whole folder must be empty, the mark of the
  // missing documents included.
  EXPECT_TRUE(WaitUntil([&] { return FileNames(recorder.Root() + "/upload").empty(); }));
  // After the restart, playback depends on the documents in the database.
  Restart();
  ExpectAllPlays();
}

// The database stores the document and yet reports a failure. A retry that simply inserted again
// would leave more than three sections and one overview.
TEST_F(ConstellationModeTest, AnInsertThatSeemedToFailIsNotMadeTwice) {
  ASSERT_TRUE(recorder.Start());
  backend.database.failsAfterInserting = true;
  ASSERT_TRUE(RecordOneStoredDat());
  // The mark shows that the dat is held to lack documents, although they are there.
  ASSERT_TRUE(
      WaitUntil([&] { return !FileNames(recorder.Root() + "/upload", ".unindexed").empty(); }));
  backend.database.failsAfterInserting = false;
  ASSERT_TRUE(WaitUntil([&] { return FileNames(recorder.Root() + "/upload").empty(); }));
  EXPECT_THAT(backend.database.Documents(kIndexCollection), SizeIs(3));
  EXPECT_THAT(backend.database.Documents(kOverviewCollection), SizeIs(1));
  ExpectAllPlays();
}

// With inserts that fail to the end, whether the retries or the next start make the documents.
TEST_F(ConstellationModeTest, DocumentsThatDidNotGetInAreMadeAtTheNextStart) {
  ASSERT_TRUE(recorder.Start());
  backend.database.refusesInserts = true;
  ASSERT_TRUE(RecordOneStoredDat());
  // This start happens while inserts still fail. It must succeed all the same and keep the dat
  // marked for the next one.
  Restart();
  backend.database.refusesInserts = false;  // too late for the retries of the first run
  Restart();
  ExpectAllPlays();
}

// Had the mark come after the upload, a crash between the two would leave the dat in the store
// alone, with nothing to say that its documents are missing.
TEST_F(ConstellationModeTest, ADatIsMarkedBeforeItLeavesWithoutItsDocuments) {
  // Atomic because the store's callback may run on a thread of the library while the test waits.
  std::atomic<bool> markedWhileWriting = false;
  // Set before the start, since the store reads the function without a lock.
  backend.store.beforeWrite = [&] {
    markedWhileWriting = !FileNames(recorder.Root() + "/upload", ".unindexed").empty();
  };
  ASSERT_TRUE(recorder.Start());
  backend.database.refusesInserts = true;
  ASSERT_TRUE(RecordOneStoredDat());
  EXPECT_TRUE(markedWhileWriting);
}

TEST_F(ConstellationModeTest, OneFailedOverviewInsertLosesNothing) {
  ASSERT_TRUE(recorder.Start());
  // Refuses a single insert of an overview and lets the sections through. The restart finds its
  // footage by way of the overviews, so an hour without one would not play.
  backend.database.overviewsToRefuse = 1;
  ASSERT_TRUE(RecordOneStoredDat());
  Restart();
  ExpectAllPlays();
}

}  // namespace
}  // namespace fv::test
