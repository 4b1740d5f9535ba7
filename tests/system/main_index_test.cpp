// The main index while the library records, recycles and fails around it.

#include <gmock/gmock.h>

#include <cstring>

#include "format/file_info.h"
#include "format/file_name.h"
#include "format/idx_header.h"
#include "format/idx_item.h"
#include "foundation/time.h"
#include "support/fake_platform.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/stored_files.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using testing::Contains;
using testing::Field;
using testing::Not;
using testing::SizeIs;

constexpr ChannelKey kChannel = Channel(0);

_ZATIME DaysLater(int days) { return kFootageStart + days * kMsPerDay; }

Footage operator+(Footage footage, const Footage& more) {
  footage.insert(footage.end(), more.begin(), more.end());
  return footage;
}

// Where the flag of a frame of the idx item at `head` lies.
uint64_t IsKeyOffset(const std::string& idxPath, uint64_t head, uint32_t frame) {
  IdxItemHead item;
  const std::string bytes = ReadFile(idxPath, head, sizeof item);
  std::memcpy(&item, bytes.data(), sizeof item);
  return head + sizeof item + IBlockTableSize(item.section.iblock_count) +
         frame * sizeof(FrameEntry) + offsetof(FrameEntry, isKey);
}

class MainIndexTest : public testing::Test {
 protected:
  IFramevault& Library() { return m_recorder.Library(); }

  // One dat of two sections. It is closed on return, and so may be recycled.
  Footage RecordDat(const _ZATIME& start) {
    const size_t finished = m_recorder.FileNotices().size();
    const Footage clip = RecordClip(Library(), kChannel, 10, {.start = start});
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.FileNotices().size() > finished; }));
    return clip;
  }

  std::vector<ZaFileInfo> Files(std::string_view suffix) {
    return StoredFiles(m_recorder, kChannel, suffix);
  }

  void ExpectPlayback(const Footage& footage, const ChannelKey& channel = kChannel) {
    Player player(Library(), channel);
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<OverviewRecord> sections = player.Sections();
      return !sections.empty() &&
             ZaTimeToUNIXEpoch(sections.front().startClock) == footage.front().timeMs &&
             player.IndexedFrames() == footage.size();
    }));
    EXPECT_EQ(player.PlayForward(), footage);
    EXPECT_EQ(player.PlayBackward(), footage);
  }

  // Lets the tick count run until the index's upkeep has had the effect.
  template <class Condition>
  bool PassTimeUntil(Condition condition) {
    return WaitUntil([&] {
      m_platform.Advance(10 * kMsPerSecond);
      return condition();
    });
  }

  // The first section that starts at `timeMs` or later.
  static std::optional<OverviewRecord> SectionFrom(Player& player, int64_t timeMs) {
    for (const OverviewRecord& section : player.Sections()) {
      if (ZaTimeToUNIXEpoch(section.startClock) >= timeMs) return section;
    }
    return std::nullopt;
  }

  // The bytes of the section's tables as ReadItemTables gives them; empty when it refuses.
  std::optional<std::vector<uint8_t>> TablesOf(Player& player, const OverviewRecord& section) {
    std::vector<IBlockTableRow> iblocks(section.iblockCount + 1);
    std::vector<FrameTableRow> frames(section.frameCount);
    SectionInfoRow row;
    uint32_t rows = 0;
    const int result = Library().ReadItemTables(
        player.Query(), section.datId, section.sectionIndex, 1, &row, &rows, iblocks.data(),
        static_cast<int32_t>(iblocks.size()), nullptr, nullptr, frames.data(),
        static_cast<int32_t>(frames.size()), nullptr, nullptr);
    if (result != 1 || rows != 1) return std::nullopt;
    const ByteView iblockBytes = AsBytes(std::span(iblocks));
    const ByteView frameBytes = AsBytes(std::span(frames));
    std::vector<uint8_t> bytes(iblockBytes.begin(), iblockBytes.end());
    bytes.insert(bytes.end(), frameBytes.begin(), frameBytes.end());
    return bytes;
  }

  // Whether every I-block of the section reads.
  bool ReadsIBlocksOf(Player& player, const OverviewRecord& section) {
    std::vector<uint8_t> buffer(4 * kMiB);
    for (uint32_t i = 0; i < section.iblockCount; ++i) {
      _ZATIME time;
      uint32_t bytesRead = 0;
      if (Library().ReadFrameAt(player.Query(), 1, section.datId, section.sectionIndex, i, &time,
                                nullptr, nullptr, buffer.data(),
                                static_cast<int32_t>(buffer.size()), &bytesRead, nullptr) != 1 ||
          bytesRead == 0) {
        return false;
      }
    }
    return true;
  }

  FakePlatform m_platform;
  Recorder m_recorder{2};
};

TEST_F(MainIndexTest, ThreeDaysOnTwoLocationsPlayInBothDirectionsWithAndWithoutTheItemCache) {
  // Arrays of 48 items, for some 250 sections a channel.
  m_recorder.host.Set("MinDurationInSection", 15 * kMsPerMinute);
  m_recorder.host.Set("CacheItemCountPerChunk", 3);
  m_recorder.host.Set("RecycleCtrlFlags", 1);
  m_recorder.AddChannel(Channel(1));
  ASSERT_TRUE(m_recorder.Start());
  const CameraOptions slow{.frameStepMs = kMsPerMinute};
  const Footage clips[] = {RecordClip(Library(), Channel(0), 720, slow),
                           RecordClip(Library(), Channel(1), 720, slow)};
  for (const int location : {0, 1}) {
    EXPECT_THAT(Files(".i"), Contains(Field(&ZaFileInfo::locationID, location)).Times(3));
  }

  for (const int device : {0, 1}) ExpectPlayback(clips[device], Channel(device));
  for (const int32_t cacheMb : {0, 1}) {
    m_recorder.Reload();
    m_recorder.host.Set("CacheHostelSize", cacheMb);
    ASSERT_TRUE(m_recorder.Start());
    for (const int device : {0, 1}) ExpectPlayback(clips[device], Channel(device));
  }
  EXPECT_EQ(m_recorder.CountReports(NotifyKind::kReport), 0u);
}

// A dat that a query reads is not recycled: it stays listed and playable, and the channel goes
// beyond its limit meanwhile. Once the query has closed, the channel's next dat takes it.
TEST_F(MainIndexTest, TheIndexFollowsASizeLimitAndADatBeingReadStaysPlayableUntilItsQueryCloses) {
  m_recorder.host.Set("MinSizeLimit_MB", 96);
  m_recorder.channels[0].sizeLimitMb = 2 * 48;
  ASSERT_TRUE(m_recorder.Start());
  const Footage first = RecordDat(DaysLater(0));
  const ZaFileInfo firstDat = Files(".d").at(0);
  std::optional<Player> reader(std::in_place, Library(), kChannel);
  ASSERT_TRUE(reader->AwaitFrames(first.size()));
  EXPECT_EQ(reader->PlayForward(), first);

  const Footage second = RecordDat(DaysLater(1));
  const Footage third = RecordDat(DaysLater(2));
  ExpectPlayback(first + second + third);
  EXPECT_THAT(Files(".d"), testing::AllOf(SizeIs(3), Contains(firstDat)));

  reader.reset();
  ExpectPlayback(third + RecordDat(DaysLater(3)));
  EXPECT_THAT(Files(".d"), SizeIs(2));
  EXPECT_THAT(Files(".i"), SizeIs(2));
}

TEST_F(MainIndexTest, DatsExpireOnceTheClockWorksAndTheirIdxFilesBecomeSpares) {
  m_recorder.locations.resize(1);
  m_recorder.channels[0].timeSpanLimitHours = 5 * 24;
  ASSERT_TRUE(m_recorder.Start());
  Footage old;
  for (const int day : {0, 1}) old = old + RecordDat(DaysLater(day));
  const Footage recent = RecordDat(DaysLater(2));
  m_platform.Advance(kMsPerMinute + 1);  // expiry is due, and the host's clock fails
  ExpectPlayback(old + recent);
  const size_t spares = FileNames(m_recorder.Root(), ".t").size();

  m_recorder.host.SetTime(DaysLater(7));
  EXPECT_TRUE(PassTimeUntil([&] { return Files(".i").size() == 1; }));
  ExpectPlayback(recent);
  EXPECT_THAT(FileNames(m_recorder.Root(), ".t"), SizeIs(spares + 4));

  m_recorder.host.SetTime(DaysLater(8));
  EXPECT_TRUE(PassTimeUntil([&] { return Files(".i").empty(); }));
  ExpectPlayback(RecordDat(DaysLater(8)));
}

TEST_F(MainIndexTest, AFailedIdxWriteCostsItsDatAndTheNextOneIsIndexed) {
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(kFootageStart);
  ExpectPlayback(before);
  m_recorder.Reload();  // so that no header is waiting to be written
  ASSERT_TRUE(m_recorder.Start());

  m_platform.Inject({.call = FileCall::kWrite, .pathContains = ".i"});
  RecordDat(kFootageStart + kMsPerHour);
  ExpectPlayback(before + RecordDat(kFootageStart + 2 * kMsPerHour));

  uint32_t brokenSet = 0;
  uint64_t brokenSeq = UINT64_MAX;
  EXPECT_EQ(m_recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, &brokenSet, &brokenSeq), 1);
  EXPECT_EQ(std::pair(brokenSet, brokenSeq), std::pair(1u, Files(".i").at(0).seq));
}

// An idx file that cannot be read back stays on disk for the next set-up, which rebuilds its day
// from it, and the day's next section tries it again. Another one for the same day would cost the
// oldest recording each time, and help no one.
class IdxReadBackTest : public MainIndexTest, public testing::WithParamInterface<int> {};

TEST_P(IdxReadBackTest, FileIsTriedAgainAndNoOtherIsMadeForItsDay) {
  const int times = GetParam();
  m_recorder.locations.resize(1);
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(kFootageStart);
  ExpectPlayback(before);

  m_platform.Inject({.call = FileCall::kRead, .pathContains = ".i", .times = times});
  RecordDat(DaysLater(1));  // its first section found no idx file
  Footage later;
  for (int hour = 1; hour <= 3; ++hour) later = later + RecordDat(DaysLater(1) + hour * kMsPerHour);
  if (times == 1) {  // the day is indexed from the file that failed once
    Player player(Library(), kChannel);
    Footage played;
    const auto isPlayed = [&](const Frame& frame) {
      return std::ranges::count(played, frame) == 1;
    };
    EXPECT_TRUE(WaitUntil([&] {
      played = player.PlayForward();
      return isPlayed(later.back());
    }));
    EXPECT_TRUE(std::ranges::all_of(later, isPlayed));
  }
  m_platform.ClearFaults();
  EXPECT_THAT(Files(".i"), SizeIs(2));
}

INSTANTIATE_TEST_SUITE_P(OnceOrForGood, IdxReadBackTest, testing::Values(1, Fault::kForever));

// Reading an I-block gives its header in the dat, and checking an item's tables against each other
// reads nothing: a flipped bit there is found, not served, and named for the next set-up.
TEST_F(MainIndexTest, IdxTablesThatTheirDatContradictsAreNotServedAndTheirFileIsNamed) {
  m_recorder.locations.resize(1);
  ASSERT_TRUE(m_recorder.Start());
  // The first idx file has the number 0, which a set-up cannot be asked to rebuild.
  const Footage earlier = RecordDat(DaysLater(0));
  const Footage clip = RecordDat(DaysLater(1));
  const Footage all = earlier + clip;
  ExpectPlayback(all);
  std::optional<std::vector<uint8_t>> tables;
  {
    Player player(Library(), kChannel);
    tables = TablesOf(player, SectionFrom(player, clip.front().timeMs).value());
    ASSERT_TRUE(tables);
  }
  m_recorder.Reload();

  const ZaFileInfo idx = Files(".i").at(1);
  ASSERT_NE(idx.seq, 0u);
  const std::string path = ZaBuildFilePath(m_recorder.Root(), idx).value();
  const uint64_t head = IdxItemsPos(FormOf(idx));
  const uint64_t iblockTable = head + sizeof(IdxItemHead);
  const struct {
    const char* what;
    uint64_t offset;
    uint8_t bit;
  } flips[] = {
      {"an I-block's place", iblockTable + sizeof(IBlockEntry) + offsetof(IBlockEntry, dataOffset),
       0x10},
      {"the first I-block's time", iblockTable + offsetof(IBlockEntry, offsetMs), 0x01},
      {"a key frame", IsKeyOffset(path, head, /*frame=*/1), 0x01},
  };
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.what);
    const auto original = static_cast<uint8_t>(ReadFile(path, flip.offset, 1).at(0));
    PatchFile(path, flip.offset, AsBytes(static_cast<uint8_t>(original ^ flip.bit)));
    m_recorder.suspectIdxSeq = 0;
    ASSERT_TRUE(m_recorder.Start());
    {
      Player player(Library(), kChannel);
      ASSERT_TRUE(player.AwaitFrames(all.size()));
      const OverviewRecord section = SectionFrom(player, clip.front().timeMs).value();
      const bool reads = ReadsIBlocksOf(player, section);
      EXPECT_FALSE(reads && TablesOf(player, section) == tables);
    }
    uint32_t brokenSet = 0;
    uint64_t brokenSeq = 0;
    EXPECT_EQ(m_recorder->GetStatus(nullptr, nullptr, nullptr, nullptr, &brokenSet, &brokenSeq), 1);
    EXPECT_EQ(std::pair(brokenSet, brokenSeq), std::pair(1u, idx.seq));

    m_recorder.Reload();
    m_recorder.suspectIdxSeq = static_cast<int64_t>(brokenSeq);
    ASSERT_TRUE(m_recorder.Start());
    ASSERT_TRUE(m_recorder.AwaitRepair());
    ExpectPlayback(all);
    {
      Player player(Library(), kChannel);
      EXPECT_EQ(TablesOf(player, SectionFrom(player, clip.front().timeMs).value()), tables);
    }
    m_recorder.Reload();
  }
}

TEST_F(MainIndexTest, AClipWhoseIdxFileCannotBeOpenedAtFirstIsIndexedOnceItCan) {
  m_recorder.locations.resize(1);
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(DaysLater(0));
  ExpectPlayback(before);

  m_platform.Inject(
      {.call = FileCall::kOpen, .pathContains = ".i", .error = SystemError::kOutOfResources});
  const Footage clip = RecordDat(DaysLater(1));
  // The newest dat is also known to the writer: the one after it shows whether the index has it.
  ExpectPlayback(before + clip + RecordDat(DaysLater(1) + kMsPerHour));
  EXPECT_EQ(m_platform.FaultsFired(), 1);
}

TEST_F(MainIndexTest, AFailedDatRequestCostsOneIBlock) {
  ASSERT_TRUE(m_recorder.Start());
  const Footage before = RecordDat(kFootageStart);
  ExpectPlayback(before);

  m_platform.Inject({.call = FileCall::kOpen, .pathContains = ".d"});
  Camera camera(Library(), kChannel, {.start = kFootageStart + kMsPerHour});
  EXPECT_TRUE(camera.Record(10));
  EXPECT_FALSE(camera.Close());  // the first I-block was taken and lost
  const Footage clip = camera.Recorded();
  EXPECT_EQ(m_platform.FaultsFired(), 1);
  ExpectPlayback(before + Footage(clip.begin() + CameraOptions().framesPerIBlock, clip.end()));
}

}  // namespace
}  // namespace fv::test
