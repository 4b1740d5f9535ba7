// The autarky service beside the recording service. Its answers are checked in queries_test.cpp.

#include <gmock/gmock.h>

#include <deque>
#include <thread>

#include "foundation/text.h"
#include "framevault/browse.h"
#include "support/dat_builder.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// Every field, and with it every byte.
std::vector<std::string> AsTexts(std::span<const OverviewRecord> rows) {
  std::vector<std::string> texts;
  for (const OverviewRecord& row : rows)
    texts.emplace_back(AsBytes(row).begin(), AsBytes(row).end());
  return texts;
}

// A recorder with a disk from another one beside its own.
class AutarkyServiceTest : public ::testing::Test {
 protected:
  // Sections of one second, from `second` seconds after kFootageStart on.
  std::string AddDat(int32_t device, uint32_t second, int sections) {
    // Each dat takes the next number, so no two dats of a test share one. A section is one I-block
    // of two frames 500 ms apart: AddDat(1, 60, 3) covers the seconds 60 to 63. The path returned
    // can serve as Setup's filter.
    const ZaFileInfo dat{.category = ZaFileCategory::kDatLong,
                         .seq = m_nextSeq++,
                         .clock = kFootageStart + second * 1000,
                         .chdef = Channel(device)};
    return DatBuilder(dat)
        .AddSections(sections, {.iblocks = 1, .framesPerIBlock = 2, .stepMs = 500})
        .Write(disk.Path());
  }

  int Setup(ByteView identity = {}, const ZaChar* pathFilter = nullptr) {
    return recorder->SetupAutarkyService(&location, 1, identity.data(), std::ssize(identity),
                                         pathFilter, /*workerMode=*/1);
  }
  bool Start() { return recorder.StartAutarky({&location, 1}); }

  size_t SectionCount(int32_t device) {
    return Player(recorder.Library(), Channel(device), kSourceAutarky).Sections().size();
  }

  // The order matters: the location is made from the folder's path, and the recorder, declared
  // later, is destroyed before the folder is removed.
  TempFolder disk;
  const ZaLocationInfo location = MakeLocation(disk.Path());
  Recorder recorder;

 private:
  uint64_t m_nextSeq = 0;
};

TEST_F(AutarkyServiceTest, SectionsAreThoseOfTheMainIndexButForTheirDatIds) {
  ASSERT_TRUE(recorder.Start());
  for (const uint32_t minute : {0, 10}) {
    RecordClip(recorder.Library(), Channel(0), 83, {.start = kFootageStart + minute * 60'000});
  }
  recorder.Reload();
  ASSERT_TRUE(recorder.Start());
  std::vector<OverviewRecord> expected = Player(recorder.Library(), Channel(0)).Sections();
  // Each clip of 83 I-blocks gives 17 sections, as a section starts every 5 seconds and the last
  // one is short.
  ASSERT_THAT(expected, SizeIs(34));
  for (OverviewRecord& row : expected) {
    // The autarky source names a dat by its start in UNIX milliseconds. The section with index 3
    // starts 15'000 ms after its dat, so taking that off gives the dat's start again.
    row.datId = ZaTimeToUNIXEpoch(row.startClock) - row.sectionIndex * 5000;
  }

  // The recording service still holds these locations, so the autarky service gets them only after
  // the stop below.
  EXPECT_FALSE(recorder.StartAutarky(recorder.locations));
  EXPECT_EQ(recorder.GetLastError().index, errors::kDuplicateLocations.index);
  recorder->StopService();
  ASSERT_TRUE(recorder.StartAutarky(recorder.locations));
  EXPECT_EQ(AsTexts(Player(recorder.Library(), Channel(0), kSourceAutarky).Sections()),
            AsTexts(expected));
}

TEST_F(AutarkyServiceTest, EachSetupReplacesTheLastAndAFailedOneHoldsNothing) {
  AddDat(1, 0, 2);
  const std::u16string second = ToUtf16(AddDat(1, 60, 3));
  EXPECT_EQ(recorder->StartAutarkyService(), 0);

  ASSERT_EQ(Setup(), 1);
  // The filter leaves only the second dat, hence 3 sections further down and not 5.
  ASSERT_EQ(Setup({}, second.c_str()), 1);
  ASSERT_EQ(recorder->StartAutarkyService(), 1);
  EXPECT_EQ(recorder->StartAutarkyService(), 0);
  // A setup is refused while the service runs, and what the service holds stays as it was.
  EXPECT_EQ(Setup(), 0);
  EXPECT_THAT(recorder.GetLastError().text, HasSubstr("service is already started"));
  EXPECT_EQ(SectionCount(1), 3U);
  EXPECT_EQ(recorder->StopAutarkyService(), 1);
  EXPECT_THAT(recorder.LogText(), HasSubstr("autarky cache hostel: (Size="));

  const uint8_t zeros[8] = {};
  EXPECT_EQ(Setup(zeros), 0);
  EXPECT_EQ(recorder.GetLastError().index, errors::kHostServerIdFailed.index);
  FakePlatform platform;
  platform.Inject({.call = FileCall::kRead, .pathContains = disk.Path()});
  EXPECT_EQ(Setup(), 1) << "a file that cannot be read is left out";
  // A dat is added during the third listing, so the folder changes while the setup looks at it.
  // The count passes 3 only once, so just one dat is added.
  int listings = 0;
  platform.Observe([&](FileCall call, const std::string&) {
    if (call == FileCall::kList && ++listings == 3) AddDat(1, 120, 2);
  });
  EXPECT_EQ(Setup(), 0);
  platform.Observe({});
  EXPECT_EQ(recorder.GetLastError().index, errors::kListingNotStatic.index);
  // Starting at -1 shows that the 0 comes from the call. The setup that succeeded before is gone
  // too, so the service cannot start.
  int32_t held = -1;
  EXPECT_EQ(recorder->GetAutarkyLocations(nullptr, 0, &held), 1);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(recorder->StartAutarkyService(), 0);

  ASSERT_EQ(Setup(SampleIdentity().host.identity), 1);
  ASSERT_EQ(recorder->StartAutarkyService(), 1);
  // 2 + 3 + 2 sections: the dat added during the failed setup now counts as well.
  EXPECT_EQ(SectionCount(1), 7U);
}

TEST_F(AutarkyServiceTest, ReadersGoOnWhileTheRecordingServiceComesAndGoes) {
  for (uint32_t i = 0; i < 4; ++i) AddDat(1, i * 60, 5);
  ASSERT_TRUE(Start());
  const auto read = [&](const std::stop_token& stop) {
    // Each reader plays at least once, even if the stop comes first. A full pass is 4 dats of 5
    // sections with 2 frames each, 40 frames.
    do {
      EXPECT_THAT(Player(recorder.Library(), Channel(1), kSourceAutarky).PlayForward(), SizeIs(40));
    } while (!stop.stop_requested());
  };
  // Their destructors ask them to stop and then join them, also when an ASSERT leaves the test
  // early, so they end before the recorder that they use.
  const std::jthread readers[] = {std::jthread(read), std::jthread(read)};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(recorder.Start());
    RecordClip(recorder.Library(), Channel(0), 2, {.start = kFootageStart + round * 60'000});
    EXPECT_EQ(recorder->StopService(), 1);
  }
}

TEST_F(AutarkyServiceTest, ItsReadsAreCountedApartAndBlameNoRecordingLocation) {
  AddDat(1, 0, 2);
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(Start());
  ASSERT_EQ(recorder->EnableStatistics(1), 1);
  Player player(recorder.Library(), Channel(1), kSourceAutarky);
  const OverviewRecord dat = player.Sections().at(0);
  uint8_t bytes[100];
  uint32_t read = 0;
  uint32_t toEnd = 0;
  const auto readData = [&] {
    recorder->ReadData(player.Query(), dat.datId, dat.datSeq, 0, 0, 100, bytes, &read, &toEnd);
    return read;
  };
  FvStatisticsRecord record;
  ASSERT_EQ(recorder->GetRemoteStatistics(&record, 0, nullptr), 1);
  EXPECT_EQ(readData(), 100U);
  ASSERT_EQ(recorder->GetRemoteStatistics(&record, 0, nullptr), 1);
  // Both calls fill the same record, each its own counters: the 100 bytes must show up in the
  // remote ones alone.
  ASSERT_EQ(recorder->GetIndexStatistics(&record, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(record.remotePayloadRead.bytes, 100U);
  EXPECT_EQ(record.payloadRead.bytes, 0U);

  FakePlatform platform;
  platform.Inject({.call = FileCall::kRead, .pathContains = disk.Path()});
  // `read` still holds 100 from the call before, so the failing call itself must have set it to 0.
  EXPECT_EQ(readData(), 0U);
  // It starts out as the disk's own location, so an empty path can only come from GetStatus.
  ZaLocationInfo blamed = location;
  EXPECT_EQ(recorder->GetStatus(nullptr, nullptr, &blamed, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RootPath(blamed), "");
}

// Browses many channels in one call. A test adds its channels, calls Overview and then compares
// each channel's rows with what its own player lists within the same window.
class AutarkyBrowseTest : public AutarkyServiceTest {
 protected:
  IOxBuffer* NewBuffer() {
    // A deque does not move its elements when it grows at the end, so the pointers handed out
    // before stay valid.
    m_buffers.emplace_back().SetAllocator(&m_allocator);
    return &m_buffers.back();
  }

  void Add(int32_t device, IndexSource source) {
    Player& player = players.emplace_back(recorder.Library(), Channel(device), source);
    params.push_back({player.Query(), NewBuffer()});
  }

  OX_ErrorCode Overview() {
    // No test expects this value, so the call has to set the result itself.
    OX_ErrorCode error = kOxInvalidParameter;
    OX_BrowseOverview(params.data(), static_cast<int>(params.size()), NewBuffer(), begin, end, 0,
                      /*byKey=*/0, /*batch=*/32, /*perRound=*/3, error);
    return error;
  }

  // Returns how many rows there are in all.
  size_t ExpectEachChannelsOwnList() {
    size_t total = 0;
    for (const OX_BrowseOverviewParam& param : params) {
      // The player is looked up by its query and not by position, since a test may take a param
      // out and leave its player in place.
      Player& player = *std::ranges::find(players, param.query, &Player::Query);
      std::vector<OverviewRecord> own = player.Sections();
      // The window includes `begin` and excludes `end`.
      std::erase_if(own,
                    [&](auto& row) { return row.startClock < begin || row.startClock >= end; });
      const auto* rows = static_cast<const OverviewRecord*>(param.records->GetAddress());
      EXPECT_EQ(AsTexts({rows, static_cast<size_t>(param.count)}), AsTexts(own));
      total += own.size();
    }
    return total;
  }

  // From second 2 to second 63: of one-second sections, a dat that starts at 0 loses its first
  // two, and one of five that starts at 60 keeps three.
  const _ZATIME begin = kFootageStart + 2000;
  const _ZATIME end = kFootageStart + 63'000;
  std::deque<Player> players;
  std::vector<OX_BrowseOverviewParam> params;

 private:
  // Declared before the buffers, so it outlives them.
  COxGenericAllocator m_allocator;
  std::deque<COxGenericBuffer> m_buffers;
};

TEST_F(AutarkyBrowseTest, ManyChannelsEachGetTheirOwnListAlsoAfterASourceHasStopped) {
  constexpr int kChannels = 130;
  constexpr int kRecordedChannel = 40;  // in the middle of the second batch
  for (int device = 1; device < kChannels; ++device) {
    AddDat(device, 0, 2 + device % 20);
    AddDat(device, 60, 5);
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(recorder.Start());
  const Footage clip = RecordClip(recorder.Library(), Channel(0), 70);
  for (int device = 1; device < kChannels; ++device) {
    // The recorded channel goes in after devices 1 to 40 and so gets index 40 in both `players`
    // and `params`.
    if (device == kRecordedChannel + 1) Add(0, kSourceMain);
    Add(device, kSourceAutarky);
  }
  ASSERT_TRUE(players[kRecordedChannel].AwaitFrames(clip.size()));

  ASSERT_EQ(Overview(), kOxNoError);
  // The clip's sections start at 0, 5 and so on to 65 seconds; the 12 from 5 to 60 lie in the
  // window.
  EXPECT_EQ(params[kRecordedChannel].count, 12);
  const size_t total = ExpectEachChannelsOwnList();
  // The first dats keep device % 20 sections each: six rounds of 0 to 19 give 190 each, and
  // devices 120 to 129 give 45. The second dats keep 3 each.
  EXPECT_EQ(total, 12U + 6 * 190 + 45 + 129 * 3);

  recorder->StopService();
  // One source that has stopped fails the whole call; without its param the other channels get the
  // same rows as before.
  EXPECT_EQ(Overview(), kOxQueryFailed);
  params.erase(params.begin() + kRecordedChannel);
  ASSERT_EQ(Overview(), kOxNoError);
  EXPECT_EQ(ExpectEachChannelsOwnList(), total - 12);
}

TEST_F(AutarkyBrowseTest, ASpanRunsAcrossDatsAndEndsAtAGap) {
  AddDat(1, 0, 10);
  AddDat(1, 10, 10);
  AddDat(1, 60, 10);
  ASSERT_TRUE(Start());
  Add(1, kSourceAutarky);
  IOxBuffer* buffer = params[0].records;
  int count = 0;
  OX_ErrorCode error = kOxQueryFailed;
  ASSERT_EQ(
      OX_BrowseVideoSpan(params[0].query, buffer, &count, 0, NewBuffer(), begin, end, 0, error), 1);
  ASSERT_EQ(count, 2);
  const auto* spans = static_cast<const VideoSpan*>(buffer->GetAddress());
  // A span ends at the time of its last frame. The first two dats join without a gap, and their
  // last frame is at 19.5 seconds. The second span is cut by the window, whose last frame comes
  // 500 ms before `end`.
  EXPECT_EQ(std::pair(spans[0].begin, spans[0].end), std::pair(begin, kFootageStart + 19'500));
  EXPECT_EQ(std::pair(spans[1].begin, spans[1].end), std::pair(kFootageStart + 60'000, end - 500));
}

}  // namespace
}  // namespace fv::test
