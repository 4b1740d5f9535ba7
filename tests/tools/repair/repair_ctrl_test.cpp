/*
 * Runs the repair controller on days of dats and idx files placed on disk, then judges it by its
 * progress counts, its log, the files left and the channels that the index lists. Most tests place
 * a day, post it as a message and wait until the counts of done and expected files meet. The index
 * and the repair share the fixture's services, and messages must be posted between Init and Start.
 * The last tests go past the controller and use a request, the progress counter and the repairer
 * directly.
 */
#include "tools/repair/repair_ctrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "format/idx_header.h"
#include "index/main/idx_ctrl.h"
#include "support/index_fixture.h"
#include "support/wait.h"
#include "tools/repair/idx_repair_request.h"
#include "tools/repair/idx_repairer.h"
#include "tools/repair/recorded_day.h"
#include "tools/repair/repair_progress.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr uint64_t kStranger = 99;  // a server that the registry does not know

class RepairCtrlTest : public testing::Test, protected IndexFixture {
 protected:
  // A day of dats, of which only the first `closed` have a tail, and an idx file of zeros.
  ZaRepairMsg PlaceDay(int dats, int closed, uint64_t serverId = kLocalServerId,
                       Form form = Form::kLong) {
    // Location 1 must agree in the message, its dats and its idx file, and the files are written
    // under Root(1). At least one dat is needed, since the idx entry takes its channel from the
    // first.
    ZaRepairMsg day{1, {}, {}};
    for (int i = 0; i < dats; ++i) {
      ZaFileInfo dat = SampleDat(form, i);
      dat.locationID = day.locationId;
      dat.chdef.serverId = serverId;
      dat.clock = March(1, 10, i);
      FileIdentity identity = SampleIdentity();
      // The identity names the same server as the dat, so a closed dat can later tell the repair
      // who its server is.
      identity.targetServerId = serverId;
      DatBuilder builder(dat, identity);
      builder.AddSections(2);
      i < closed ? builder.Write(Root(1)) : builder.WriteUnclosed(Root(1));
      day.datFiles.push_back(dat);
    }
    day.idxFiles = {{1, form == Form::kLong ? ZaFileCategory::kIdxLong : ZaFileCategory::kIdxShort,
                     0, March(1), day.datFiles[0].chdef}};
    Place(day.idxFiles[0]);

    // Listing the dats would teach the registry their server.
    platform.Inject({.call = FileCall::kOpen, .pathContains = ".d", .times = Fault::kForever});
    // With every open of a dat failing during Start, a day of kStranger stays unknown to the
    // registry. The faults must be cleared afterwards, or the repair could not read the dats
    // either.
    EXPECT_TRUE(Start());
    platform.ClearFaults();
    return day;
  }

  // A failed ASSERT leaves just this helper, and the calling test runs on. One test calls this
  // twice on the same controller, so Init and Start have to work again once the earlier work is
  // done.
  void StartRepair(const std::vector<ZaRepairMsg>& days) {
    ASSERT_TRUE(m_index.Start({.threaded = false, .locations = locations}));
    ASSERT_TRUE(m_repair.Init(locations));
    for (const ZaRepairMsg& day : days) ASSERT_TRUE(m_repair.PostRepairMsg(day));
    ASSERT_TRUE(m_repair.Start());
  }

  bool AwaitRepair() {
    return WaitUntil([&] {
      // value() throws when no repair is under way, so wait before a CheckProgress that may end
      // it. Empty totals count as done at once.
      const RepairCounts counts = m_repair.GetProgress().value();
      return counts.datsDone == counts.datsTotal && counts.idxDone == counts.idxTotal;
    });
  }

  CIdxCtrl m_index{Services()};
  // Declared after m_index because it is built with it, and so destroyed before it.
  CZaRepairCtrl m_repair{{hub, registry, recycle, m_index}};
};

TEST_F(RepairCtrlTest, TakesMessagesOnlyBetweenInitAndStartAndEndsAMinuteAfterItsWork) {
  EXPECT_FALSE(m_repair.Start());
  EXPECT_FALSE(m_repair.PostRepairMsg({}));
  ASSERT_TRUE(m_repair.Init(locations));
  // Location 2 is refused at the door, whereas a message whose parts merely disagree is accepted
  // and fails later, as MixedUpMessagesRepairNothingAndCountAsDone shows.
  EXPECT_FALSE(m_repair.PostRepairMsg({2, {}, {}}));
  EXPECT_THAT(reports.LogText(), HasSubstr("] 2/2"));
  EXPECT_EQ(m_repair.GetProgress(), std::nullopt);

  ASSERT_TRUE(m_repair.Start());
  EXPECT_FALSE(m_repair.Start());
  EXPECT_FALSE(m_repair.PostRepairMsg({}));
  // No result here means that nothing is blocked, not that the repair has ended: GetProgress still
  // gives counts, all zero. They vanish once the clock has passed 60,000 ms.
  EXPECT_EQ(m_repair.CheckProgress(), std::nullopt);
  EXPECT_EQ(m_repair.GetProgress(), RepairCounts());
  platform.Advance(60'001);
  EXPECT_EQ(m_repair.CheckProgress(), std::nullopt);
  EXPECT_EQ(m_repair.GetProgress(), std::nullopt);
}

TEST_F(RepairCtrlTest, BlockedWorkerIsLeftBehindAndChangesNothingWhenItWakes) {
  ZaRepairMsg day = PlaceDay(1, 0);
  day.idxFiles.clear();  // so that the dat in hand, and the idx file for it, are all that is left
  const std::string dat = PathOf(day.datFiles[0]);
  MakeSparseFile(dat, kStorageFileSize);
  std::promise<void> diskWakes;
  std::atomic<int> opens = 0;
  // The shared future keeps the lambda copyable, which a plain future would not. The count rises
  // just for opens of this dat, so the first passes, the second waits and later ones pass again.
  platform.Observe([&, awake = diskWakes.get_future().share()](FileCall call, const auto& path) {
    if (call == FileCall::kOpen && path == dat && ++opens == 2) awake.wait();
  });
  StartRepair({day});
  // The clock may move only once the worker hangs in its second open; otherwise the 30 seconds
  // could pass before there is anything to block.
  EXPECT_TRUE(WaitUntil([&] { return opens == 2; }));

  // The day has no idx file in its message, yet one is expected for it: 0 of 1 dats and 0 of 1 idx
  // files are done.
  EXPECT_EQ(m_repair.GetProgress(), (RepairCounts{0, 1, 0, 1}));
  platform.Advance(30'001);
  EXPECT_EQ(m_repair.CheckProgress(), 1);
  EXPECT_EQ(m_repair.GetProgress(), std::nullopt);
  EXPECT_THAT(reports.LogText(), HasSubstr("repair blocked: 1<" + Root(1) + ">"));

  diskWakes.set_value();
  // A shared lock can be had once the worker has let go of the dat. Looking for the file before
  // that would prove nothing about what the woken worker does.
  EXPECT_TRUE(
      WaitUntil([&] { return !!recycle.LockDatFile(day.datFiles[0], DatLockMode::kShared); }));
  EXPECT_TRUE(Exists(dat));
}

TEST_F(RepairCtrlTest, MixedUpMessagesRepairNothingAndCountAsDone) {
  const ZaRepairMsg day = PlaceDay(2, 0);
  // Each copy gets one fault, and the last is emptied. All five are accepted when posted. The four
  // with files add 2 dats and 1 idx file each, which makes 8 and 4, and the empty one adds
  // nothing.
  std::vector<ZaRepairMsg> days(5, day);
  days[0].datFiles[1].clock = March(2);
  days[1].datFiles[1].seq = 0;
  days[2].idxFiles[0].category = ZaFileCategory::kIdxShort;
  days[3].locationId = 0;
  days[4] = {};
  StartRepair(days);
  ASSERT_TRUE(AwaitRepair());
  EXPECT_EQ(m_repair.GetProgress(), (RepairCounts{8, 8, 4, 4}));
  EXPECT_THAT(reports.LogText(), AllOf(HasSubstr("dat(1): 1/1 1 1/1 ch(7 3 1)/ch(7 3 1)"),
                                       HasSubstr("\t[2024/03/01]/[2024/03/02 00:00:00.000] 0/1"),
                                       HasSubstr("idx(0): 1/1 4 1/0 ch(7 3 1)/ch(7 3 1)"),
                                       HasSubstr("] 1/0"), Not(HasSubstr("repaired"))));
}

// The day keeps its mark, and the next set-up repairs it whole.
TEST_F(RepairCtrlTest, DatThatAReaderHoldsIsLeftOutOfItsDay) {
  const ZaRepairMsg day = PlaceDay(2, 1);
  // Held to the end of the test, so the repair cannot take this dat at any time.
  const DatLock reader = recycle.LockDatFile(day.datFiles[0], DatLockMode::kShared);
  StartRepair({day});
  ASSERT_TRUE(AwaitRepair());
  EXPECT_THAT(reports.LogText(), HasSubstr("[warning]: mislock dat: 1<" + PathOf(day.datFiles[0])));
  const uint64_t second = day.datFiles[1].seq;
  // The second dat had no tail, yet it is indexed: the channel's range runs from its number to its
  // number, without the held one.
  EXPECT_THAT(m_index.ListChannels(),
              testing::ElementsAre(ChannelDats{day.datFiles[0].chdef, {second, second}}));
  // PlaceDay filled the file with zeros, so this 1 was written by the repair and is still there
  // after it.
  EXPECT_EQ(ReadFile(PathOf(day.idxFiles[0]), 0, 1), "\1");
}

TEST_F(RepairCtrlTest, ShortFormDayIsRebuiltAndIndexed) {
  StartRepair({PlaceDay(2, 1, kLocalServerId, Form::kShort)});
  ASSERT_TRUE(AwaitRepair());
  ASSERT_EQ(m_index.ListChannels().size(), 1U);
  EXPECT_THAT(reports.LogText(), HasSubstr("[ok]: repaired dat"));
}

TEST_F(RepairCtrlTest, UnknownServerTakesItsIdentityFromADat) {
  // The first dat is closed and carries the identity; the second has no tail and must receive it.
  const ZaRepairMsg day = PlaceDay(2, 1, kStranger);
  StartRepair({day});
  ASSERT_TRUE(AwaitRepair());
  CZaFileVerifier verifier;
  // Identity() is read after this call because it tells of the file verified last.
  ASSERT_TRUE(verifier.VerifyDescribed(PathOf(day.datFiles[1]), VerifyMode::kTail).IsSound());
  EXPECT_EQ(verifier.Identity()->target, SampleIdentity().target);
  EXPECT_EQ(m_index.ListChannels().size(), 1U);
}

TEST_F(RepairCtrlTest, DayWithoutIdentityIsGivenUpOnlyWhenEveryDatWasRead) {
  const ZaRepairMsg day = PlaceDay(2, 0, kStranger);
  // This fault is used up in the first run. One dat then remains unread and might hold the
  // identity, so all files stay. In the second run both dats are read, neither has one, and the
  // whole day goes.
  platform.Inject({FileCall::kOpen, PathOf(day.datFiles[0]), SystemError::kOutOfResources});
  StartRepair({day});
  ASSERT_TRUE(AwaitRepair());
  EXPECT_EQ(SeqsOnDisk(".d", 1).size(), 2U);
  EXPECT_EQ(SeqsOnDisk(".i", 1).size(), 1U);

  StartRepair({day});
  ASSERT_TRUE(AwaitRepair());
  EXPECT_THAT(SeqsOnDisk(".d", 1), testing::IsEmpty());
  EXPECT_THAT(SeqsOnDisk(".i", 1), testing::IsEmpty());
}

struct UnreadDat {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  uint64_t serverId;
  bool withIdx;
  int opensFirst;  // that succeed
};

// TestWithParam would bring in testing::Test a second time, beside the one from RepairCtrlTest;
// the bare interface avoids that.
class UnreadDatTest : public RepairCtrlTest, public testing::WithParamInterface<UnreadDat> {};

// A dat that cannot be read now may yet be closed: with an identity that it alone holds, or by a
// rebuild, which a day without idx files never has. So it stays, and the host hears of it.
TEST_P(UnreadDatTest, IsKeptAndReportedWhereNoLaterStepReadsIt) {
  const UnreadDat& test = GetParam();
  ZaRepairMsg day = PlaceDay(2, 0, test.serverId);
  // Changes the message alone: the idx file of zeros stays on disk.
  if (!test.withIdx) day.idxFiles.clear();
  const std::string unreadable = PathOf(day.datFiles[0]);
  // The first opensFirst opens succeed and all later ones fail. With 1, the dat can be opened once
  // before it becomes unreadable; with 0, it never can.
  platform.Inject({.call = FileCall::kOpen,
                   .pathContains = unreadable,
                   .skip = test.opensFirst,
                   .times = Fault::kForever});
  StartRepair({day});
  ASSERT_TRUE(AwaitRepair());
  EXPECT_TRUE(Exists(unreadable));
  EXPECT_TRUE(HasReport(reports.LogText(), NotifyKind::kError,
                        {"[error]: postponed dat: ", "1<" + unreadable + ">"}));
  EXPECT_THAT(reports.LogText(), Not(HasSubstr("recycled idx")));
  // A day without idx file gets a new one, beside the file that its message left out.
  EXPECT_EQ(SeqsOnDisk(".i", 1).size(), test.withIdx ? 1U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Days, UnreadDatTest,
                         testing::Values(UnreadDat{"NoIdentity", kStranger, true, 1},
                                         UnreadDat{"NoIdxFile", kLocalServerId, false, 0}),
                         [](const auto& param) { return param.param.name; });

TEST_F(RepairCtrlTest, RequestNamesTheFirstRuleThatItBreaks) {
  using Change = std::function<void(IdxRepairRequest&, ZaRepairMsg&)>;
  // Each change breaks one rule, and the text is what the report must then contain. Stream 5 on
  // the dat at index 2, for example, gives "2 ch(7 3 5)".
  const std::pair<const char*, Change> cases[] = {
      {"\t1 2024/03/01 01:00:00.000", [](auto& request, auto&) { request.date.wHour = 1; }},
      {"] \t0\n", [](auto& request, auto&) { request.idxs = {}; }},
      {"\t1 0 1", [](auto& request, auto&) { request.usable->secondNewest.locationID = 0; }},
      {"\t2 ch(7 3 5)", [](auto&, auto& day) { day.datFiles[2].chdef.streamId = 5; }},
      {"\t0 2024/03/01 00:01:00.000", [](auto&, auto& day) { day.idxFiles[0].clock.wMinute = 1; }},
      {"\t0 1 1", [](auto& request, auto&) { request.usable->newest.seq = 1; }},
      {"\t2 1 0", [](auto&, auto& day) { day.datFiles[2].seq = 0; }},
  };
  const ZaRepairMsg sound = PlaceDay(3, 3);
  for (const auto& [report, change] : cases) {
    ZaRepairMsg day = sound;
    const FileInfoArray& dats = day.datFiles;
    // The request refers to the arrays of `day` rather than holding copies, which is how a change
    // made to `day` afterwards reaches Validate. So `day` must outlive it.
    IdxRepairRequest request{
        1,    dats[0].chdef, Form::kLong, March(1), UsableDats{dats[0], dats[1], dats[2]},
        dats, day.idxFiles};
    // Shows that the request was sound, so that the refusal below is due to the change alone.
    EXPECT_TRUE(request.Validate(hub));
    change(request, day);
    EXPECT_FALSE(request.Validate(hub));
    EXPECT_THAT(reports.LogText(), HasSubstr(report));
  }
}

// Only a request made by hand has a usable dat whose name cannot be built.
// Its repair makes the day an idx file, and hands it to the index last: until then the host must
// not take the repair for done.
TEST(RepairProgressTest, ADayWithoutIdxFileIsDoneOnlyWithItsMessage) {
  RepairProgress progress;
  const ZaRepairMsg day{0, {}, {ZaFileInfo{}, ZaFileInfo{}}};
  progress.Expect(day);
  progress.BeginMessage(day);
  // Settles the dats, but the idx file expected for this day stays open until EndMessage.
  progress.CountRemainingDats();
  EXPECT_FALSE(progress.Counts().AllDone());
  progress.EndMessage();
  EXPECT_TRUE(progress.Counts().AllDone());
}

TEST_F(RepairCtrlTest, InPlaceRepairReportsADatNameThatCannotBeBuilt) {
  ASSERT_TRUE(m_index.Start({.threaded = false, .locations = locations}));
  std::vector<ZaFileInfo> dats;
  for (uint16_t i = 0; i < 3; ++i) {
    const DatBuilder dat = MakeDat({.start = March(1, 10, i)});
    dat.Write(Root(0));
    for (size_t section = 0; section < dat.Items().size(); ++section) {
      ASSERT_EQ(m_index.PostSection(MakeSection(dat, section)), HandOver::kAccepted);
    }
    dats.push_back(dat.Dat());
  }
  // The index made this idx file from the posted sections, and is stopped before the file is
  // listed and patched.
  m_index.Stop();
  const std::vector<ZaFileInfo> idxs = IdxFilesOnDisk();
  ASSERT_EQ(idxs.size(), 1U);
  PatchFile(PathOf(idxs[0]), offsetof(IdxFileHeader, dirty), AsBytes(uint32_t{1}));  // its mark

  ZaFileInfo unnamed = dats[1];
  // An hour of 100 spoils the name of the usable entry alone; the same dat in `dats` keeps its
  // proper clock.
  unnamed.clock.wHour = 100;
  const IdxRepairRequest request{
      0, kChannel, Form::kLong, March(1), UsableDats{dats[0], unnamed, dats[2]}, dats, idxs};
  CZaFileVerifier verifier;
  RepairProgress progress;
  const RepairTools tools{{hub, registry, recycle, m_index}, verifier, progress, Root(0)};
  const FileIdentity identity = SampleIdentity();
  CZaIdxRepairer repairer(tools, identity, request);
  EXPECT_FALSE(repairer.Repair({idxs[0].seq}));
  EXPECT_THAT(reports.LogText(), HasSubstr("] \tch(7 1 0) 1 0\n"));
}

}  // namespace
}  // namespace fv::test
