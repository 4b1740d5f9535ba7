/*
 * Builds folders of dat files, sound and spoiled, and checks what the scanner and the index of a
 * channel make of them. Put and its relatives write the files, Build replaces the scanner and
 * scans the locations again, and Load asks the index for one array and reduces it to dat numbers.
 * FakePlatform stands between the code and the disk: it injects faults, observes calls and
 * advances the clock, so that time limits and disk errors can be repeated exactly. The last test
 * goes through CAutarkyCtrl instead and covers the order of Start, Run and Stop.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <set>

#include "format/file_name.h"
#include "foundation/time.h"
#include "host/server_identity.h"
#include "index/autarky/autarky_ctrl.h"
#include "index/autarky/autarky_scanner.h"
#include "support/dat_builder.h"
#include "support/fake_platform.h"
#include "support/host_fixture.h"

namespace fv::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;
using ::testing::SizeIs;
using enum Direction;

constexpr ChannelKey kChannel{7, 3, 1};

constexpr _ZATIME At(uint16_t hour, uint16_t minute = 0) {
  return {2017, 2, 17, hour, minute, 0, 0};
}
// The index addresses a dat by the UNIX time of its start, not by its sequence number.
uint64_t DatId(uint16_t hour) { return static_cast<uint64_t>(ZaTimeToUNIXEpoch(At(hour))); }

// Numbered by its hour.
ZaFileInfo DatAt(uint16_t hour) {
  return {.category = ZaFileCategory::kDatLong, .seq = hour, .clock = At(hour), .chdef = kChannel};
}

// By default only the very last byte changes. Name and size stay right, so the fault shows only
// when the content is checked.
void Damage(const std::string& path, uint64_t offset = kStorageFileSize - 1) {
  PatchFile(path, offset, AsBytes(uint8_t{0x5A}));
}

// Two locations, and a folder for the date filter.
class AutarkyIndexTest : public ::testing::Test, public HostFixture {
 protected:
  std::string Put(const ZaFileInfo& dat, int sections = 2, size_t location = 0,
                  const FileIdentity& writer = SampleIdentity()) {
    return DatBuilder(dat, writer)
        .AddSections(sections, {.iblocks = 1, .framesPerIBlock = 2})
        .Write(RootPath(locations[location]));
  }

  std::string PutForeign(const ZaFileInfo& dat) {
    FileIdentity stranger = SampleIdentity();
    // One flipped bit in the host identity is enough to make the file belong to another host.
    stranger.host.identity[0] ^= 1;
    return Put(dat, 2, 0, stranger);
  }

  bool Build() {
    // Emplacing destroys the previous scanner, so what it had verified or cached does not carry
    // over into the next scan.
    scanner.emplace(hub, parameters, pools, locations);
    return scanner->Build(setup);
  }

  // The channel must have been found by the last Build, since the pointer is not checked here.
  CAutarkyIndex& Index() { return *scanner->FindIndex(kChannel); }

  // The numbers of the dats that one load gives; empty when it fails.
  std::optional<std::vector<uint64_t>> Load(uint16_t hour, Direction direction,
                                            CacheUse cacheUse = CacheUse::kBypass) {
    CIdxItemArray items(ItemStorage::For(hub, parameters, pools), kChannel);
    if (!Index().BuildCache(DatId(hour), direction, cacheUse, items, nullptr)) return std::nullopt;
    EXPECT_TRUE(items.CheckContinuity("loaded", 0));
    std::vector<uint64_t> dats;
    for (int32_t i = 0; i < items.Count(); ++i) {
      // Counts a dat at its section 0, so that each one appears once however many sections it has.
      if (items.ItemAt(i).sectionIdx == 0) dats.push_back(items.ItemAt(i).datSeq);
    }
    return dats;
  }

  // Each file takes so long that a load ends after three.
  void SlowDownTheDisk() {
    platform.Observe([this](FileCall call, const std::string& path) {
      // Only opening a dat costs time. The set keeps distinct paths, so opening a file again does
      // not make it larger.
      if (call != FileCall::kOpen || !path.ends_with(".d")) return;
      opened.insert(path);
      platform.Advance(50);
    });
  }

  FakePlatform platform;
  TempFolder folder;
  // The order of these members matters: the locations are made from the folder, and the set-up
  // from both. The scanner comes later and is therefore destroyed before them.
  const std::vector<ZaLocationInfo> locations = {MakeLocation(folder.Subfolder("a")),
                                                 MakeLocation(folder.Subfolder("b"))};
  AutarkySetup setup{.locations = locations, .dateFilterFolder = folder.Path()};
  std::optional<CAutarkyScanner> scanner;
  std::set<std::string> opened;
};

TEST_F(AutarkyIndexTest, ABadFolderServesExactlyItsGoodFiles) {
  const std::string brokenFirst = Put(DatAt(1));
  Damage(brokenFirst);
  Put(DatAt(2));
  Put(DatAt(3));
  // The same dat now lies in both locations.
  Put(DatAt(3), 2, /*location=*/1);
  const std::string foreign = PutForeign(DatAt(4));
  // One byte short of the storage size, which is the 50331647 expected in the log below.
  std::filesystem::resize_file(Put(DatAt(5)), kStorageFileSize - 1);
  DatBuilder(DatAt(6)).AddSections(2).WriteUnclosed(folder / "a");
  // Files in a subfolder of a location are not picked up.
  DatBuilder(DatAt(7)).AddSections(2).Write(folder.Subfolder("a/below"));
  Put(DatAt(8));
  PutForeign(DatAt(9));

  std::string alien = ZaBuildFileName(DatAt(11)).value();
  alien[20] = '1';  // the zeros after the sequence number
  MakeSparseFile(folder / ("a/" + alien), kStorageFileSize);
  // The only file of this second channel is damaged, so the channel must not appear in the list.
  ZaFileInfo other = DatAt(2);
  other.chdef.deviceId = 4;
  Damage(Put(other));
  // Month 13 and minute 61 can be written into a name but are no valid times. The size is right,
  // so only the name can rule these files out.
  for (const _ZATIME& impossible : {_ZATIME{2017, 13, 1, 0, 0, 0, 0}, At(7, 61)}) {
    ZaFileInfo misnamed = DatAt(10);
    misnamed.clock = impossible;
    MakeSparseFile(ZaBuildFilePath(folder / "a", misnamed).value(), kStorageFileSize);
  }

  ASSERT_TRUE(Build());
  EXPECT_THAT(Load(2, kForward), Optional(ElementsAre(2, 3, 8)));
  EXPECT_THAT(Load(8, kBackward), Optional(ElementsAre(2, 3, 8)));
  // Dat 2 fills items 0 and 1 with its two sections, so item 2 is the first section of dat 3,
  // served here from the second location.
  EXPECT_EQ(Index().GetOldestItems()->ItemAt(2).locationIdx, 1);
  const auto channels = scanner->GetChannelList();
  ASSERT_EQ(channels.size(), 1U);
  EXPECT_EQ(std::pair(channels[0].oldestTime, channels[0].newestTime), std::pair(At(2), At(8)));

  const std::string log = reports.LogText();
  EXPECT_THAT(log, HasSubstr("broken file: 0<" + brokenFirst + ">"));
  EXPECT_THAT(log, HasSubstr("unfit file: 0<" + folder / "a" + "> 50331647 <"));
  EXPECT_THAT(log, HasSubstr("alien file: 0<" + folder / "a" + "> <" + alien + ">"));
  // A file of another host is passed over without a log line of its own, unlike the broken, unfit
  // and alien ones.
  EXPECT_THAT(log, Not(HasSubstr(foreign)));
  EXPECT_THAT(reports.Reports(), IsEmpty());
}

TEST_F(AutarkyIndexTest, OfTwoFilesWithOneStartTheFirstSoundOneStays) {
  for (const uint16_t hour : {1, 2}) {
    ZaFileInfo rival = DatAt(hour);
    // The rivals get numbers 10 and 20 and share their start times with dats 1 and 2.
    rival.seq = 10 * hour;
    Put(rival);
  }
  Put(DatAt(1));
  Damage(Put(DatAt(2)));
  ASSERT_TRUE(Build());
  EXPECT_THAT(Load(1, kForward), Optional(ElementsAre(1, 20)));
  // The log names the file left out first and the one that stays second: 10 gives way to 1, but
  // the damaged 2 gives way to 20.
  EXPECT_THAT(reports.LogText(), HasSubstr("inconsistent file: ch(7 3 1) 0(10) 0(1)"));
  EXPECT_THAT(reports.LogText(), HasSubstr("inconsistent file: ch(7 3 1) 0(2) 0(20)"));
}

TEST_F(AutarkyIndexTest, TheHostIsTheGivenOneOrThatOfTheFirstSoundFile) {
  Damage(Put(DatAt(1)));
  // Finding nothing usable is no failure: Build succeeds with an empty channel list.
  ASSERT_TRUE(Build());
  EXPECT_THAT(reports.LogText(), HasSubstr("empty locations"));
  EXPECT_THAT(scanner->GetChannelList(), IsEmpty());

  // A short name has no server id, and its file knows only the target server.
  const FileIdentity sample = SampleIdentity();
  Put(SampleDat(Form::kShort), 2, /*location=*/1);
  ASSERT_TRUE(Build());
  EXPECT_THAT(scanner->GetServerIdList(), ElementsAre(ServerIdOfIdentity(sample.target.identity)));

  Put(DatAt(2));
  ASSERT_TRUE(Build());
  // The long name in the first location now decides the host, and the id derived from the short
  // file is gone from the list.
  EXPECT_THAT(scanner->GetServerIdList(), ElementsAre(kChannel.serverId));
  EXPECT_EQ(Index().GetFileVersion(DatId(2)), Form::kLong);

  setup.identity = sample.target.identity;
  // Files whose names carry no server id are listed under this default, so the channel has to be
  // looked up with 99 instead of 7.
  setup.defaultServerId = 99;
  ASSERT_TRUE(Build());
  ASSERT_THAT(scanner->GetServerIdList(), ElementsAre(99));
  CAutarkyIndex& index = *scanner->FindIndex({99, kChannel.deviceId, kChannel.streamId});
  const IdxItem item = index.GetNewestItems()->Last();
  IdxItemHead head;
  EXPECT_TRUE(index.ReadSectionInfo(item, head, nullptr, nullptr, nullptr));
  EXPECT_EQ(index.GetFileVersion(item.datId), Form::kShort);
}

TEST_F(AutarkyIndexTest, TheFiltersNarrowTheIndex) {
  std::vector<_ZATIME> days;
  std::vector<std::string> paths;
  for (const uint16_t day : {1, 2, 3, 4}) {
    ZaFileInfo dat = DatAt(day);
    dat.clock.wDay = day;
    paths.push_back(Put(dat));
    days.push_back(ZaTimeGetPureDate(dat.clock));
  }
  const auto daysWith = [&](std::string_view dateFilter) {
    // The filter file is rewritten and the folders scanned again for each case, because the filter
    // takes effect during Build.
    WriteFile(folder / "date_filter.txt", dateFilter);
    EXPECT_TRUE(Build());
    return scanner->GetRecordDays({}, std::nullopt, 0);
  };
  // Days need no leading zeros, and reading stops at the line that is no date, so the 4th is not
  // selected.
  EXPECT_THAT(daysWith("2017,02,03\r\n2017,2,1\nend\n2017,02,04\n"), ElementsAre(days[0], days[2]));
  // A filter without one readable date does not filter at all, rather than hiding each day.
  EXPECT_EQ(daysWith("2017-02-03\n"), days);
  setup.pathFilter = paths[1];
  EXPECT_THAT(daysWith(""), ElementsAre(days[1]));
  // Both filters must agree: the path admits only the 2nd and the date only the 3rd, which leaves
  // nothing.
  EXPECT_THAT(daysWith("2017,02,03"), IsEmpty());
}

TEST_F(AutarkyIndexTest, AFolderThatChangesDuringTheScanFailsIt) {
  const FileIdentity writer = SampleIdentity();
  setup.identity = writer.host.identity;
  const std::string path = Put(DatAt(1));
  const auto buildWith = [&](const std::function<void()>& change) {
    int listings = 0;
    platform.Observe([&](FileCall call, const std::string&) {
      // The change comes at the third listing. With two locations, the first one has been listed
      // by then, so a file added there counts as a newcomer and a removed one as lost.
      if (call == FileCall::kList && ++listings == 3) change();
    });
    EXPECT_FALSE(Build());
    // The observer refers to locals of this lambda, so it has to be taken off before they go out
    // of scope.
    platform.Observe({});
    EXPECT_EQ(hub.GetLastError().index, errors::kListingNotStatic.index);
    return reports.LogText();
  };
  EXPECT_THAT(buildWith([&] { Put(DatAt(2)); }), HasSubstr("new comer: 0<"));
  EXPECT_THAT(buildWith([&] { std::filesystem::remove(path); }),
              HasSubstr("lost files: ch(7 3 1)"));
}

TEST_F(AutarkyIndexTest, AMissingLocationIsReportedAndTheOthersAreServed) {
  std::filesystem::remove(folder / "a");
  ASSERT_TRUE(Build());
  EXPECT_THAT(reports.LogText(), ContainsRegex("\\[1 @ 32[.0-9]*\\] 0<"));
  EXPECT_THAT(reports.Reports(), SizeIs(1)) << "it must not pass for an empty one";

  Put(DatAt(1), 2, /*location=*/1);
  // The folder is still missing, so this scan succeeds as well but adds a second report.
  ASSERT_TRUE(Build());
  EXPECT_THAT(Load(1, kForward), Optional(ElementsAre(1)));
  EXPECT_THAT(reports.Reports(), SizeIs(2)) << "once for each scan";
}

TEST_F(AutarkyIndexTest, FilesAreVerifiedAtTheirFirstUseAndRangesDoNotDependOnThat) {
  std::string broken;
  for (uint16_t hour = 1; hour <= 20; ++hour) {
    const std::string path = DatBuilder(DatAt(hour))
                                 .AddSection()
                                 .AddSection({.startOffsetMs = 30 * 60'000})
                                 .Write(folder / "a");
    if (hour == 10) broken = path;
  }
  Damage(broken);
  SlowDownTheDisk();

  // The end of a range is exclusive: 7:30 to 8:00 finds dat 7 through its second section, but not
  // dat 8, which starts at 8:00. Dat 10 is broken and must never be a limit, so 9:45 to 12:00
  // gives only dat 11. An empty or reversed range gives no result.
  const struct {
    _ZATIME begin, end;
    std::optional<DatIdRange> expected;
  } cases[] = {
      {At(7, 30), At(8), {{DatId(7), DatId(7)}}},
      {At(7, 31), At(8), {}},
      {At(7, 31), At(8, 1), {{DatId(8), DatId(8)}}},
      {At(10, 10), At(10, 50), {}},
      {At(9, 45), At(12), {{DatId(11), DatId(11)}}},
      {At(9, 10), At(10, 10), {{DatId(9), DatId(9)}}},
      {{1960, 1, 1, 0, 0, 0, 0}, At(23), {{DatId(1), DatId(20)}}},
      {At(0), At(1), {}},
      {At(20, 31), At(23), {}},
      {At(7, 20), At(7, 10), {}},
  };
  for (const auto& range : cases) {
    const auto matching = [&] {
      const auto selection = Index().CalcDatIdRange(range.begin, range.end);
      return selection ? std::optional(selection->matching) : std::nullopt;
    };
    opened.clear();
    ASSERT_TRUE(Build());
    EXPECT_EQ(matching(), range.expected) << ToString(range.begin);
    // Far fewer than the 20 files may be opened, which proves that Build and the range query do
    // not verify the whole folder.
    EXPECT_LE(opened.size(), 9U) << "three at each end and the range's neighbours";
    // Uses each hour once, the broken one included, so that the second query runs on an index
    // whose files have been tried. Its answer must be the same as before.
    for (uint16_t hour = 1; hour <= 20; ++hour) ASSERT_TRUE(Load(hour, kForward));
    EXPECT_EQ(matching(), range.expected) << ToString(range.begin);
  }
}

TEST_F(AutarkyIndexTest, ALoadEndsWithItsTimeOrItsRoomAndIsCached) {
  // Odd hours get 16 sections and even hours 15, numbers that the capacity sums further down rely
  // on.
  for (uint16_t hour = 1; hour <= 9; ++hour) Put(DatAt(hour), 15 + hour % 2);
  SlowDownTheDisk();
  ASSERT_TRUE(Build());
  EXPECT_THAT(Load(6, kBackward), Optional(ElementsAre(4, 5, 6)));
  EXPECT_THAT(Load(4, kForward, CacheUse::kUse), Optional(ElementsAre(4, 5, 6)));
  opened.clear();
  // The answer is the rest of the cached array from dat 5 on. It does not go on to dat 7, and no
  // file is opened for it.
  EXPECT_THAT(Load(5, kForward, CacheUse::kUse), Optional(ElementsAre(5, 6)));
  EXPECT_THAT(opened, IsEmpty());
  // No dat starts at hour 10, so the load fails, but the host gets no report of it.
  EXPECT_EQ(Load(10, kForward), std::nullopt);
  EXPECT_THAT(reports.Reports(), IsEmpty());

  // The scanner was built on these parameters, so it is dropped before they change.
  scanner.reset();
  parameters.MinDurationInSection = 4 * kMsPerHour;
  const int32_t capacity = ItemStorage::For(hub, parameters, pools).Capacity();
  // Dat 5 now exactly fills the room that the 15 sections of dat 4 leave. Starting at dat 3, 16 +
  // 15 + (capacity - 15) is 16 too many, so that load ends before dat 5.
  Put(DatAt(5), capacity - 15);
  ASSERT_TRUE(Build());
  EXPECT_THAT(Load(3, kForward), Optional(ElementsAre(3, 4)));
  EXPECT_THAT(Load(4, kForward), Optional(ElementsAre(4, 5)));

  // A single dat with more sections than an array can hold could never be loaded, so the whole
  // set-up fails.
  Put(DatAt(9), capacity + 1);
  EXPECT_FALSE(Build());
  EXPECT_EQ(hub.GetLastError().index, errors::kIndexCacheBrokenFile.index);
}

TEST_F(AutarkyIndexTest, AFileThatChangesAfterItsVerificationFailsOnlyWhileItDiffers) {
  // The header has room for the first number of sections. With one more, the last section is found
  // only in the tail.
  for (const int sections : {kMaxDatHeaderEntries, kMaxDatHeaderEntries + 1}) {
    const std::string path = Put(DatAt(1), sections);
    ASSERT_TRUE(Build());
    const IdxItem item = Index().GetOldestItems()->Last();
    const auto readsSection = [&] {
      IdxItemHead head;
      return Index().ReadSectionInfo(item, head, nullptr, nullptr, nullptr);
    };

    // The last section moves further than a start offset can hold.
    const uint64_t year =
        SummaryPos(Form::kLong) - sizeof(FILE_TAIL_ITEM) + offsetof(FILE_TAIL_ITEM, start_clock);
    PatchFile(path, year, AsBytes(uint16_t{2900}));
    // While the header holds all sections, the load does not touch the patched tail item and
    // succeeds. With one section more it needs the tail and fails. Reading a section's info meets
    // the patched item in both cases.
    EXPECT_EQ(Load(1, kForward).has_value(), sections == kMaxDatHeaderEntries);
    EXPECT_FALSE(readsSection());

    DatBuilder(DatAt(1)).AddSections(sections).Write(folder / "a");  // sound, but other sections
    EXPECT_EQ(Load(1, kForward), std::nullopt);
    EXPECT_FALSE(readsSection());
    EXPECT_TRUE(platform::Delete(path)) << "a failure left the file open";

    // Writing the original content back is enough. The index has not written the file off, and no
    // new Build is needed.
    Put(DatAt(1), sections);
    EXPECT_THAT(Load(1, kForward), Optional(ElementsAre(1)));
    EXPECT_TRUE(readsSection());
  }
}

TEST_F(AutarkyIndexTest, SectionsThatTheHeaderOmitsComeFromTheTail) {
  const std::string path = Put(DatAt(1), /*sections=*/3);
  // Lowers the count to 2 and clears the third entry, so the header is consistent in itself but
  // one section short of the tail.
  PatchFile(path, offsetof(DatHeader, entryCount), AsBytes(int32_t{2}));
  PatchFile(path, offsetof(DatHeader, entries) + 2 * sizeof(DatHeaderEntry),
            AsBytes(DatHeaderEntry{}));
  ASSERT_TRUE(Build());
  ASSERT_NE(scanner->FindIndex(kChannel), nullptr);
  EXPECT_EQ(Index().GetNewestItems()->Count(), 3);
}

TEST_F(AutarkyIndexTest, AVerifiedFileThatVanishesIsReportedByItsRowAndLeftOut) {
  Put(DatAt(5));
  const std::string path = Put(DatAt(6));
  ASSERT_TRUE(Build());
  std::filesystem::remove(path);
  // Dat 6 passed verification during Build, so its loss shows only now. The load goes on with the
  // older dat instead of failing.
  EXPECT_THAT(Load(6, kBackward), Optional(ElementsAre(5)));
  EXPECT_THAT(reports.LogText(), ContainsRegex("@ 33[.0-9]*\\] ch\\(7 3 1\\) 1[^0-9]"));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 1U);
}

TEST_F(AutarkyIndexTest, ADiskErrorLeavesOutOneFileForOneSetUpAndCostsNoFile) {
  for (uint16_t hour = 1; hour <= 7; ++hour) Put(DatAt(hour));
  SlowDownTheDisk();
  for (const FileCall call : {FileCall::kOpen, FileCall::kRead}) {
    // Moves the fault one call further on each pass, until a pass ends in which no call was left
    // to hit.
    for (int skip = 0;; ++skip) {
      const int fired = platform.FaultsFired();
      const size_t errors = reports.CountReports(NotifyKind::kError);
      platform.Inject({.call = call, .pathContains = folder / "a", .skip = skip});
      ASSERT_TRUE(Build()) << skip;
      // Starts from the third row and not from a fixed hour, because a file left out shifts the
      // rows: without dat 1, that row is dat 4.
      const auto loaded = Load(static_cast<uint16_t>(Index().Rows()[2].File().seq), kForward);
      platform.ClearFaults();
      ASSERT_TRUE(loaded.has_value()) << skip;
      const bool faulted = platform.FaultsFired() != fired;
      // An error is reported exactly when the fault fired, so a file is never left out silently.
      EXPECT_EQ(reports.CountReports(NotifyKind::kError) > errors, faulted) << skip;
      ASSERT_TRUE(Build());
      // The next set-up has the file back, so the failure was not remembered against it.
      EXPECT_THAT(Load(3, kForward), Optional(ElementsAre(3, 4, 5))) << skip;
      if (!faulted) break;
    }
  }
}

// A file that cannot be read says nothing about the others: it is left out of this set-up, with an
// error for the host, and the next set-up tries it again.
TEST_F(AutarkyIndexTest, AnUnreadableFileIsLeftOutAndEveryOtherServed) {
  ZaFileInfo other = DatAt(2);
  other.chdef.deviceId = 4;
  Put(other);
  for (const uint16_t hour : {1, 2, 3}) Put(DatAt(hour));
  const std::string unclosed = DatBuilder(DatAt(4)).AddSections(2).WriteUnclosed(folder / "a");
  const std::string oldest = ZaBuildFilePath(folder / "a", DatAt(1)).value();
  const std::string middle = ZaBuildFilePath(folder / "a", DatAt(2)).value();
  const std::string newest = ZaBuildFilePath(folder / "a", DatAt(3)).value();
  const FileIdentity writer = SampleIdentity();

  // An empty call means that each kind of call on the path fails. The cases cover both ends of the
  // index, its middle, and an unclosed file that is not served in any case.
  const struct {
    std::string path;
    std::optional<FileCall> call;
    SystemError error;
    std::vector<uint64_t> served;
  } cases[] = {
      {oldest, FileCall::kOpen, SystemError::kAccessDenied, {2, 3}},
      {oldest, {}, SystemError::kDeviceFailure, {2, 3}},
      {newest, FileCall::kRead, SystemError::kDeviceFailure, {1, 2}},
      {unclosed, {}, SystemError::kDeviceFailure, {1, 2, 3}},
      {middle, {}, SystemError::kDeviceFailure, {1, 3}},
  };
  for (const auto& unreadable : cases) {
    SCOPED_TRACE(unreadable.path);
    // Runs with the host taken from a file and with the host given, since an unreadable file must
    // not disturb either way.
    for (const bool hostGiven : {false, true}) {
      setup.identity =
          hostGiven ? std::span<const uint8_t>(writer.host.identity) : std::span<const uint8_t>();
      const size_t errorsBefore = reports.CountReports(NotifyKind::kError);
      platform.Inject({.call = unreadable.call,
                       .pathContains = unreadable.path,
                       .error = unreadable.error,
                       .times = Fault::kForever});
      ASSERT_TRUE(Build());
      ASSERT_NE(scanner->FindIndex(other.chdef), nullptr);
      EXPECT_THAT(scanner->GetChannelList(), SizeIs(2));
      EXPECT_THAT(Load(static_cast<uint16_t>(unreadable.served.front()), kForward),
                  Optional(unreadable.served));
      platform.ClearFaults();
      // No error is demanded for the unclosed file, because leaving it out costs no record.
      if (unreadable.path != unclosed) {
        EXPECT_GT(reports.CountReports(NotifyKind::kError), errorsBefore);
        EXPECT_THAT(reports.LogText(), HasSubstr(unreadable.path));
      }
    }
    ASSERT_TRUE(Build());
    EXPECT_THAT(Load(1, kForward), Optional(ElementsAre(1, 2, 3)));
  }
}

TEST_F(AutarkyIndexTest, TheControllerKeepsItsIndexThroughARefusalButNotAFailure) {
  Put(DatAt(10));
  CAutarkyCtrl controller(hub, parameters, pools);
  EXPECT_FALSE(controller.Run());
  ASSERT_TRUE(controller.Start(setup));

  const std::vector<uint8_t> tooLong(kServerIdentitySize + 1, 1);
  // Refused for its arguments alone, before the index at hand is touched. That is why Run still
  // succeeds further down.
  EXPECT_FALSE(controller.Start({.locations = locations, .identity = tooLong}));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("host_server_info"));
  // A default server id is accepted only together with an identity.
  EXPECT_FALSE(controller.Start({.locations = locations, .defaultServerId = 1}));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("default_server_id"));
  ASSERT_TRUE(controller.Run());
  EXPECT_FALSE(controller.Run());
  EXPECT_FALSE(controller.Start(setup));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("autarky_ctrl is already started"));
  EXPECT_THAT(controller.HasRecord({}, At(9, 40), At(9, 59)), ElementsAre(false));
  // Here the end counts: a record that starts at 10:00 is found by a query up to 10:00, unlike in
  // CalcDatIdRange.
  EXPECT_THAT(controller.HasRecord({}, At(9, 40), At(10)), ElementsAre(true));

  controller.Stop();
  ASSERT_TRUE(controller.Start(setup));
  int listings = 0;
  platform.Observe([&](FileCall call, const std::string&) {
    // The folder changes during the scan, so this Start fails after its work has begun. The
    // earlier index is then gone, and the queries below answer as for an empty one.
    if (call == FileCall::kList && ++listings == 3) Put(DatAt(11));
  });
  EXPECT_FALSE(controller.Start(setup));
  platform.Observe({});
  EXPECT_THAT(controller.GetChannelList(), IsEmpty());
  EXPECT_THAT(controller.HasRecord({}, At(9), At(11)), ElementsAre(false));
}

}  // namespace
}  // namespace fv::test
