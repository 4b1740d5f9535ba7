#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <ranges>

#include "format/file_name.h"
#include "format/idx_quarter_array.h"
#include "format/record_bytes.h"
#include "tools/repair/recorded_day.h"

namespace fv::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kItemSize = RecordedDay::kItemSize;
constexpr uint32_t kFirstItemPos = RecordedDay::kFirstItemPos;

std::string IdxContents(const RecordedDay& day, int dats) {
  return ReadFile(day.Idx(), 0, kFirstItemPos + dats * RecordedDay::kSectionsPerDat * kItemSize);
}

TEST(DayRepairTest, CleanStopLeavesNothingToRepair) {
  RecordedDay day;
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("repair")));
  EXPECT_EQ(day.Play(), day.footage);
}

TEST(DayRepairTest, LaggingIdxIsRepairedInPlaceWithoutOpeningTheDatsBetween) {
  RecordedDay day(3);
  const std::string oldHeader = IdxContents(day, 0);
  ASSERT_TRUE(day.Restart());
  for (int i = 0; i < 3; ++i) day.RecordDat();
  day.recorder->StopService();
  const std::string kept = IdxContents(day, 5);
  PatchFile(day.Idx(), 0, AsBytes(std::string_view(oldHeader)));
  day.Unclose(5);
  for (const int dat : {1, 2, 3}) day.platform.Inject({.pathContains = day.Dat(dat)});

  ASSERT_TRUE(day.Restart());
  EXPECT_EQ(day.platform.FaultsFired(), 0);
  day.platform.ClearFaults();
  EXPECT_THAT(day.LogSinceRestart(),
              AllOf(HasSubstr("[ok]: repaired dat: 0<" + day.Dat(5) + ">"),
                    HasSubstr("[ok]: repair idx: ch(7 0 0) seq=0 0<" + day.recorder.Root() + ">"),
                    HasSubstr("[ok]: repaired idx: 0<" + day.Idx() + ">")));
  EXPECT_EQ(day.Play(), day.footage);
  EXPECT_EQ(IdxContents(day, 5), kept);

  uint32_t figures[5] = {};
  day.recorder->GetRepairProgress(figures, figures + 1, figures + 2, figures + 3, figures + 4);
  EXPECT_THAT(figures, testing::ElementsAre(0, 6, 6, 1, 1));  // over, while the worker lingers
}

TEST(DayRepairTest, CorruptIdxIsRebuiltToTheSameBytes) {
  constexpr uint32_t kThirdItem = kFirstItemPos + 2 * kItemSize;
  const std::pair<const char*, std::function<void(RecordedDay&)>> corruptions[] = {
      {"dirty", [](auto& day) { day.PatchIdx(offsetof(IdxFileHeader, dirty), 1); }},
      {"slot count too high", [](auto& day) { day.PatchIdx(RecordedDay::kSlotPos, 11); }},
      {"slot count negative", [](auto& day) { day.PatchIdx(RecordedDay::kSlotPos, -1U); }},
      {"item size", [](auto& day) { day.PatchIdx(kThirdItem + 8, kItemSize + 16); }},
      {"huge item size", [](auto& day) { day.PatchIdx(kThirdItem + 8, 0xFFFFFFF0); }},
      {"no items",
       [](auto& day) {
         day.Zero(day.Idx(), IdxHeaderSize(Form::kLong), kIdxQuarterArraySize);
         day.PatchIdx(offsetof(IdxFileHeader, spacePos), kFirstItemPos);
       }},
      {"all zero", [](auto& day) { day.Zero(day.Idx(), 0, 1 << 16); }},
  };
  RecordedDay day;
  const std::string sound = IdxContents(day, 5);
  for (const auto& [name, corrupt] : corruptions) {
    SCOPED_TRACE(name);
    corrupt(day);
    EXPECT_THAT(day.Dump(), Not(IsCleanDump()));
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage);
    day.recorder->StopService();
    EXPECT_EQ(IdxContents(day, 5), sound);
    EXPECT_THAT(day.Dump(), IsCleanDump());
  }
}

TEST(DayRepairTest, OnlyADatWithNothingToKeepIsDeleted) {
  struct Case {
    const char* report;
    int dat;
    bool rebuild;
    std::function<void(const std::string&)> ruin;
  };
  const auto wipe = [](const std::string& dat) { RecordedDay::Zero(dat, 0, 1 << 10); };
  const auto truncate = [](const std::string& dat) { std::filesystem::resize_file(dat, 1 << 20); };
  const Case cases[] = {{"[warning]: lost dat: 0<", 4, false, wipe},
                        {"[error]: invalid dat: 0<", 0, false, truncate},
                        {"[warning]: lost dat: (0) (0x0) 0<", 2, true, wipe}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.report);
    RecordedDay day;
    const std::string ruined = day.Dat(test.dat);
    day.Unclose(4);
    if (test.rebuild) day.PatchIdx(0, 1);
    // Damaged behind the listing's back.
    day.recorder.Reload();
    ASSERT_TRUE(day.recorder.Setup());
    test.ruin(ruined);
    ASSERT_TRUE(day.recorder->StartService() && day.recorder.AwaitRepair());

    EXPECT_THAT(day.recorder.LogText(), HasSubstr(test.report + ruined));
    EXPECT_FALSE(Exists(ruined));
    EXPECT_EQ(day.Play(), day.FootageWithout(test.dat));
    EXPECT_THAT(day.Dump(), IsCleanDump());
  }
}

TEST(DayRepairTest, RebuildCutsADatWithASoundTailAtItsDamagedSection) {
  RecordedDay day;
  const IdxItemHead last = LoadRecord<IdxItemHead>(AsBytes(std::string_view(IdxContents(day, 5))),
                                                   kFirstItemPos + 9 * kItemSize);
  day.Zero(day.Dat(4), last.section.iblock_info_pos, 64);
  day.PatchIdx(offsetof(IdxFileHeader, dirty), 1);

  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), AllOf(HasSubstr("[warning]: broken dat: 0<" + day.Dat(4)),
                                           HasSubstr("[ok]: repaired dat: 0<" + day.Dat(4))));
  const Footage played = day.Play();
  ASSERT_GE(played.size(), day.footage.size() - last.section.frame_count);
  ASSERT_LE(played.size(), day.footage.size());
  EXPECT_EQ(played, Footage(day.footage.begin(), day.footage.begin() + played.size()));
  EXPECT_THAT(day.Dump(), IsCleanDump());
}

// A clock that is set back starts a further idx file for the day.
class TwoIdxFilesTest : public testing::Test, protected RecordedDay {
 protected:
  TwoIdxFilesTest() : RecordedDay(0) {
    EXPECT_TRUE(recorder.Start());
    for (int i = 0; i < 3; ++i) RecordDat();
    clockOffsetMs = 1000;
    for (int i = 0; i < 3; ++i) RecordDat();
    recorder->StopService();
    Unclose(5);
  }
};

TEST_F(TwoIdxFilesTest, BothAreRepairedInPlace) {
  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), HasSubstr("[ok]: repair idx: ch(7 0 0) seq="));
  EXPECT_EQ(Play(), footage);
}

TEST_F(TwoIdxFilesTest, BreakInTheFirstLosesNoSection) {
  PatchIdx(kFirstItemPos + 5 * kItemSize, 0);
  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), HasSubstr("[unable]: repair idx"));
  EXPECT_EQ(Play(), footage);
  EXPECT_THAT((std::vector{Dump(0), Dump(1)}), testing::Each(IsCleanDump()));
}

TEST_F(TwoIdxFilesTest, DatThatStraddlesThemStaysWhole) {
  // The first file's last item moves to the front of the second.
  const std::string moved = ReadFile(Idx(0), kFirstItemPos + 5 * kItemSize, kItemSize);
  const std::string rest = ReadFile(Idx(1), kFirstItemPos, 6 * kItemSize);
  PatchFile(Idx(1), kFirstItemPos, AsBytes(std::string_view(moved + rest)));
  PatchIdx(kFirstItemPos + offsetof(IdxItemHead, psize), 0, 1);
  PatchIdx(kFirstItemPos + kItemSize + offsetof(IdxItemHead, psize), kItemSize, 1);
  const uint32_t straddler = ParseDatPath(Dat(2))->seq;
  PatchIdx(offsetof(IdxFileHeader, minDatSeq), straddler, 1);
  PatchIdx(kSlotPos + offsetof(IdxQuarterSlot, minDatSeq), straddler, 1);
  PatchIdx(kFirstItemPos + 5 * kItemSize, 0);
  PatchIdx(offsetof(IdxFileHeader, spacePos), kFirstItemPos + 5 * kItemSize);

  ASSERT_TRUE(Restart());
  EXPECT_EQ(Play(), footage);
}

TEST_F(TwoIdxFilesTest, SectionsWithoutAFileGetANewOne) {
  std::filesystem::remove(Idx(1));
  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), HasSubstr("[ok]: new idx: 0<"));
  EXPECT_EQ(Play(), footage);
  EXPECT_EQ(Count(".i"), 2U);

  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), Not(HasSubstr("repair")));
  EXPECT_EQ(Play(), footage);
}

// Only the day's own dats could give it the file, and none of them may go for it.
TEST_F(TwoIdxFilesTest, SectionsForWhichNoFileCanBeHadWaitReportedForAStartWithRoom) {
  std::filesystem::remove(Idx(1));
  FillVolume();
  ASSERT_TRUE(Restart());
  const std::string log = LogSinceRestart();
  const std::string insufficient = "[warning]: insufficient idx: ch(7 0 0) 0<";
  const size_t at = log.find(insufficient);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(log.find(insufficient, at + 1), std::string::npos) << "told once for the day";
  for (const int dat : {3, 4, 5}) {
    EXPECT_TRUE(HasReport(log, NotifyKind::kError, {"[error]: postponed dat: ", Dat(dat)})) << dat;
  }
  EXPECT_EQ(Play(), Footage(footage.begin(), footage.begin() + footage.size() / 2));
  EXPECT_EQ(Count(".d"), 6U);

  platform.SetVolumeSize(recorder.Root(), 64 * kStorageFileSize);
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Play(), footage);
  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), Not(HasSubstr("repair")));
}

// With a day that has no idx file, idx files are paired with days by their headers.
TEST(DayRepairTest, NeverFlushedIdxKeepsItsDay) {
  RecordedDay day(1);
  ASSERT_TRUE(day.Restart());
  day.clockOffsetMs = 24 * 3'600'000;
  day.RecordDat();
  day.recorder->StopService();
  std::filesystem::remove(day.Idx(0));
  day.Zero(day.Idx(), offsetof(IdxFileHeader, minDatSeq), 16);
  day.PatchIdx(offsetof(IdxFileHeader, latestItemSize), 0);
  day.PatchIdx(0, 1);

  ASSERT_TRUE(day.Restart());
  EXPECT_EQ(day.Play(), day.footage) << "and the day without idx file gets one";
}

// Its idx file could not be had while the day was recorded, or was lost: the day is indexed into a
// new one, also where nothing else needs repair.
TEST(DayRepairTest, ADayWithoutIdxFileIsIndexedIntoANewOne) {
  for (const bool unclosed : {false, true}) {
    SCOPED_TRACE(unclosed);
    RecordedDay day(2);
    std::filesystem::remove(day.Idx());
    if (unclosed) day.Unclose(1);
    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[ok]: new idx: 0<"));
    EXPECT_EQ(day.Play(), day.footage);
    EXPECT_EQ(day.Count(".i"), 1U);

    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("new idx")));
    EXPECT_EQ(day.Play(), day.footage);
  }
}

// Readers take the smallest number for the oldest file, and so does the pairing of idx files with
// days: the new file of an older day is numbered before the files of the days after it, and the
// new files of several days are numbered in their order, whichever is repaired first.
TEST(DayRepairTest, ANewIdxFileKeepsTheChannelsNumbersInDayOrder) {
  const std::vector<size_t> losses[] = {{0}, {1}, {1, 2}, {0, 1, 2}};
  for (const std::vector<size_t>& lost : losses) {
    SCOPED_TRACE(testing::PrintToString(lost));
    RecordedDay day(RecordedDay::Days{.count = 3, .datsPerDay = 1});
    std::vector<std::string> lostIdx;
    for (const size_t idx : lost) lostIdx.push_back(day.Idx(idx));
    for (const std::string& idx : lostIdx) std::filesystem::remove(idx);
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage);
    // A renumbered file is sound, and needs no rebuild: only the new ones are built.
    const std::string log = day.LogSinceRestart();
    size_t rebuilds = 0;
    for (size_t at = log.find("rebuild idx"); at != std::string::npos;
         at = log.find("rebuild idx", at + 1))
      ++rebuilds;
    EXPECT_EQ(rebuilds, lost.size()) << log;

    std::map<int64_t, uint64_t> numbersByDay;
    for (const std::string& name : FileNames(day.recorder.Root(), ".i")) {
      const ZaFileInfo idx = *ZaParseFileName(name, 0, 0);
      numbersByDay[ZaTimeToUNIXEpoch(idx.clock)] = idx.seq;
      const std::string header = ReadFile(day.recorder.Root() + "/" + name, 0, 64);
      EXPECT_EQ(
          LoadRecord<uint64_t>(AsBytes(std::string_view(header)), offsetof(IdxFileHeader, idxSeq)),
          idx.seq);
    }
    ASSERT_EQ(numbersByDay.size(), 3U);
    const auto numbers = std::views::values(numbersByDay);
    EXPECT_TRUE(std::ranges::is_sorted(numbers)) << testing::PrintToString(numbersByDay);

    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(),
                AllOf(Not(HasSubstr("new idx")), Not(HasSubstr("recycled idx"))));
    EXPECT_EQ(day.Play(), day.footage);
  }
}

// A day whose clock went back has two idx files, and a day after it one. The clock goes back to
// `backToMs`, by default before the start of the day's first dat.
struct ClockSetBackDay : RecordedDay {
  explicit ClockSetBackDay(uint32_t backToMs = 1000) : RecordedDay(0) {
    EXPECT_TRUE(recorder.Start());
    for (const uint32_t offsetMs : {0U, backToMs}) {
      clockOffsetMs = offsetMs;
      for (int i = 0; i < 3; ++i) RecordDat();
    }
    clockOffsetMs = 24 * 3'600'000;
    RecordDat();
    recorder->StopService();
  }

  // The day of each idx file, by ascending number.
  std::vector<int64_t> IdxDaysByNumber() const {
    std::vector<int64_t> days;
    for (const std::string& name : FileNames(recorder.Root(), ".i")) {
      days.push_back(ZaTimeToUNIXEpoch(ZaParseFileName(name, 0, 0)->clock));
    }
    return days;
  }
};

class ClockSetBackTest : public testing::Test, protected ClockSetBackDay {};

// A day older than one with idx files has numbers set aside in day order for as many new files as
// it may need.
TEST_F(ClockSetBackTest, AnOlderDayThatNeedsTwoNewIdxFilesGetsThemInDayOrder) {
  for (const size_t idx : {1, 0}) std::filesystem::remove(Idx(idx));
  ASSERT_TRUE(Restart());
  EXPECT_EQ(Play(), footage);
  const std::vector<int64_t> days = IdxDaysByNumber();
  EXPECT_EQ(days.size(), 3U);
  EXPECT_TRUE(std::ranges::is_sorted(days)) << testing::PrintToString(days);

  ASSERT_TRUE(Restart());
  EXPECT_THAT(LogSinceRestart(), AllOf(Not(HasSubstr("new idx")), Not(HasSubstr("rebuild"))));
  EXPECT_EQ(Play(), footage);
}

// Where the clock went back by less than a dat's span, the dat names do not show it: a further
// file for a day before the newest with idx files could not be numbered in day order, so the
// sections that need it wait, reported, and the order holds.
TEST(ClockSetBackDayTest, AnOlderIndexedDayThatNeedsAFurtherIdxFileWaitsReported) {
  constexpr size_t kFramesPerDat = 25 * RecordedDay::kSectionsPerDat;
  ClockSetBackDay day(/*backToMs=*/21'000);
  ASSERT_EQ(day.Count(".i"), 3U);
  std::filesystem::remove(day.Idx(1));
  day.PatchIdx(offsetof(IdxFileHeader, dirty), 1);
  ASSERT_TRUE(day.Restart());
  const std::string log = day.LogSinceRestart();
  EXPECT_TRUE(HasReport(log, NotifyKind::kError, {"[error]: postponed dat: ", day.Dat(3)})) << log;
  EXPECT_THAT(log, Not(HasSubstr("new idx")));
  Footage kept(day.footage.begin(), day.footage.begin() + 3 * kFramesPerDat);
  kept.insert(kept.end(), day.footage.end() - kFramesPerDat, day.footage.end());
  EXPECT_EQ(day.Play(), kept);
  EXPECT_EQ(day.Count(".d"), 7U);
  const std::vector<int64_t> days = day.IdxDaysByNumber();
  EXPECT_TRUE(std::ranges::is_sorted(days)) << testing::PrintToString(days);
}

// Nothing marks such a loss: the day's dat names show that its clock went back, and so that it
// needs more idx files than it has. Its files are rebuilt, with a further one in day order.
TEST(ClockSetBackDayTest, ALostIdxFileOfTheDayIsNoticedAndTheDayRebuilt) {
  for (const size_t lost : {0, 1}) {
    SCOPED_TRACE(lost);
    ClockSetBackDay day;
    std::filesystem::remove(day.Idx(lost));
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage) << day.LogSinceRestart();
    const std::vector<int64_t> days = day.IdxDaysByNumber();
    EXPECT_EQ(days.size(), 3U);
    EXPECT_TRUE(std::ranges::is_sorted(days)) << testing::PrintToString(days);

    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), AllOf(Not(HasSubstr("repair")), Not(HasSubstr("renumber"))));
    EXPECT_EQ(day.Play(), day.footage);
  }
}

// On a full volume the file costs the oldest dat, as any idx file does: never one of the day's. The
// dats of a channel that the host no longer records are indexed where they lie, at no dat's cost.
TEST(DayRepairTest, ADayWithoutIdxFileOnAFullVolumeTakesTheOldestDatOfAnotherDay) {
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded);
    RecordedDay day(RecordedDay::Days{.count = 2, .datsPerDay = 2});
    std::filesystem::remove(day.Idx(1));
    day.FillVolume();
    if (!recorded) day.recorder.channels = {{.channel = Channel(1)}};
    const std::string oldest = day.Dat(0);

    ASSERT_TRUE(day.Restart());
    if (!recorded) {
      EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[error]: postponed repair: ch(7 0 0)"));
      EXPECT_EQ(day.Count(".d"), 4U);
      continue;
    }
    EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[ok]: new idx: 0<"));
    EXPECT_EQ(day.recorder.CountReports(NotifyKind::kError), 0U) << day.LogSinceRestart();
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_EQ(day.Count(".d"), 3U);
    EXPECT_EQ(day.Play(), day.FootageWithout(0));

    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("repair")));
    EXPECT_EQ(day.Play(), day.FootageWithout(0));
  }
}

// Repair recycles the oldest dat for a day's new idx file; a kill before the index has cut the
// older day's idx file leaves it listing that dat, and the restart lists nothing that cannot be
// read.
TEST(DayRepairTest, AKillAfterRepairRecycledADatForAnIdxFileListsNothingThatCannotBeRead) {
  for (const int callsAfterRecycling : {1, 20, 60}) {
    SCOPED_TRACE(callsAfterRecycling);
    RecordedDay day(RecordedDay::Days{.count = 3, .datsPerDay = 2});
    std::filesystem::remove(day.Idx(2));
    day.FillVolume();
    const std::string oldest = day.Dat(0);
    day.recorder.Unload();
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
      alarm(60);
      day.recorder.Reload();
      int countdown = -1;
      day.platform.Observe([&](FileCall call, const std::string& path) {
        if (call == FileCall::kRename && path.find(oldest) != std::string::npos) {
          countdown = callsAfterRecycling;
        }
        if (countdown > 0 && --countdown == 0) raise(SIGKILL);
      });
      static_cast<void>(day.recorder.Start() && day.recorder.AwaitRepair());
      _exit(EXIT_FAILURE);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.FootageWithout(0));
    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("repair")));
    EXPECT_EQ(day.Play(), day.FootageWithout(0));
  }
}

// While an older day waits for its idx file, the numbers set aside for it stay free: the later
// days are renumbered once, and the day takes its numbers when a start can give it the file.
TEST(DayRepairTest, AnOlderDayThatWaitsForItsIdxFileRenumbersTheLaterDaysOnce) {
  RecordedDay day(RecordedDay::Days{.count = 3, .datsPerDay = 2});
  std::filesystem::remove(day.Idx(1));
  day.FillVolume();
  day.recorder.channels = {{.channel = Channel(1)}};  // so no dat may go for it
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), HasSubstr("renumber idx: "));
  EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[error]: postponed repair: ch(7 0 0)"));
  const std::vector<std::string> names = FileNames(day.recorder.Root(), ".i");
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(day.Restart());
    EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("renumber idx")));
    EXPECT_EQ(FileNames(day.recorder.Root(), ".i"), names);
  }

  day.platform.SetVolumeSize(day.recorder.Root(), 64 * kStorageFileSize);
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("renumber idx")));
  EXPECT_EQ(day.Play(), day.footage);
  EXPECT_EQ(day.Count(".i"), 3U);
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("repair")));
  EXPECT_EQ(day.Play(), day.footage);
}

// Only its own dats could give it the file, so the day waits, reported, for a start with room.
TEST(DayRepairTest, ADayWithoutIdxFileOnAFullVolumeIsReportedAndKept) {
  RecordedDay day(2);
  std::filesystem::remove(day.Idx());
  day.FillVolume();
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[error]: postponed repair: ch(7 0 0)"));
  EXPECT_GT(day.recorder.CountReports(NotifyKind::kError), 0U);
  EXPECT_EQ(day.Count(".d"), 2U);

  day.platform.SetVolumeSize(day.recorder.Root(), 64 * kStorageFileSize);
  ASSERT_TRUE(day.Restart());
  EXPECT_EQ(day.Play(), day.footage);
}

// The host no longer records the channel, but its recordings are still played.
TEST(DayRepairTest, ADayWithoutIdxFileOfAChannelNotRecordedIsNoError) {
  RecordedDay day(2);
  std::filesystem::remove(day.Idx());
  day.recorder.channels = {{.channel = Channel(1)}};
  ASSERT_TRUE(day.Restart());
  EXPECT_EQ(day.recorder.CountReports(NotifyKind::kError), 0U) << day.LogSinceRestart();
  EXPECT_EQ(day.Play(), day.footage);

  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), Not(HasSubstr("new idx")));
  EXPECT_EQ(day.Play(), day.footage);
}

// The listing deletes a dat of the wrong size, and the idx file still lists its sections: the day
// is repaired, and where its three usable dats would allow a repair in place, rebuilt.
TEST(DayRepairTest, ADatThatTheListingDeletesLeavesTheIndex) {
  RecordedDay day;
  const std::string deleted = day.Dat(2);
  std::filesystem::resize_file(deleted, 1 << 20);
  ASSERT_TRUE(day.Restart());
  EXPECT_FALSE(Exists(deleted));
  Player player(day.recorder.Library(), Channel(0));
  for (const OverviewRecord& section : player.Sections()) {
    EXPECT_THAT(player.PlaySection(section), Not(testing::IsEmpty()));
  }
  EXPECT_EQ(day.Play(), day.FootageWithout(2));
  EXPECT_THAT(day.Dump(), IsCleanDump());
}

TEST(DayRepairTest, IdxWithoutDatsBecomesASpare) {
  RecordedDay day(1);
  std::filesystem::remove(day.Dat(0));
  const size_t spares = day.Count(".t");
  ASSERT_TRUE(day.Restart());
  EXPECT_THAT(day.LogSinceRestart(), HasSubstr("[warning]: recycled idx: 0<"));
  EXPECT_EQ(day.Count(".i"), 0U);
  EXPECT_EQ(day.Count(".t"), spares + 1);
}

// A rebuild reads each dat twice: to check it, and to copy its tables into the idx file.
TEST(DayRepairTest, ReadErrorAtAnyStepOfARebuildHidesOnlyItsDat) {
  RecordedDay day;
  int reads = 0;
  for (;; ++reads) {
    SCOPED_TRACE(reads);
    day.PatchIdx(0, 1);
    day.recorder.Reload();
    const size_t logStart = day.recorder.LogText().size();
    ASSERT_TRUE(day.recorder.Setup());
    const int fired = day.platform.FaultsFired();
    day.platform.Inject({.call = FileCall::kRead, .pathContains = day.Dat(2), .skip = reads});
    ASSERT_TRUE(day.recorder->StartService() && day.recorder.AwaitRepair());
    if (day.platform.FaultsFired() == fired) break;
    EXPECT_THAT(day.recorder.LogText().substr(logStart), Not(HasSubstr("postponed repair")));
    EXPECT_EQ(day.Count(".d"), 5U);
    day.platform.ClearFaults();
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage);
  }
  EXPECT_GE(reads, 4) << "the tail, the sections and their tables";
}

// The server that a sound tail names holds over the name, which may have been changed.
// Also where its header was never written: the tail names the owner.
TEST(DayRepairTest, DatNamedForAnotherServerIsNeitherSignedAnewNorDeleted) {
  constexpr ChannelKey kOther{kLocalServerId + 1, 0, 0};
  for (const auto& [isKnown, isClosed] : {std::pair{true, true}, {false, true}, {true, false}}) {
    SCOPED_TRACE(testing::Message() << isKnown << isClosed);
    RecordedDay day;
    ZaFileInfo named = *ParseDatPath(day.Dat(2));
    named.chdef = kOther;
    const std::string renamed = *ZaBuildFilePath(day.recorder.Root(), named);
    if (!isClosed) RecordedDay::Zero(day.Dat(2), 0, sizeof(DatHeader));
    std::filesystem::rename(day.Dat(2), renamed);
    const std::string tail = ReadFile(renamed, TailPos(Form::kLong, RecordedDay::kSectionsPerDat),
                                      TailSize(Form::kLong, RecordedDay::kSectionsPerDat));

    day.recorder.Reload();
    if (isKnown) day.recorder.AddServer(kOther.serverId);
    ASSERT_TRUE(day.recorder.Start() && day.recorder.AwaitRepair());
    ASSERT_TRUE(Exists(renamed));
    EXPECT_EQ(ReadFile(renamed, TailPos(Form::kLong, RecordedDay::kSectionsPerDat), tail.size()),
              tail);
    EXPECT_TRUE(
        HasReport(day.recorder.LogText(), NotifyKind::kError, {"[error]: foreign dat: ", renamed}));
    EXPECT_THAT(Player(day.recorder.Library(), kOther).PlayForward(), testing::IsEmpty());
  }
}

// Recording goes on each time, and buries the unclosed dat under sound ones. A dat that cannot be
// dealt with is left out, and the rest of its day is played; trouble with the idx file postpones
// the whole day.
TEST(DayRepairTest, PassingFaultDeletesNothingAndTheNextStartRepairsTheDay) {
  struct Case {
    int dat;  // or the idx file
    Fault fault;
  };
  constexpr int kIdx = -1;
  const Case cases[] = {
      {4, {.call = FileCall::kOpen, .error = SystemError::kOutOfResources}},
      {4, {.call = FileCall::kOpen, .error = SystemError::kSharingViolation, .skip = 1}},
      {4, {.call = FileCall::kWrite, .error = SystemError::kDeviceFailure}},
      {0, {.call = FileCall::kRead, .error = SystemError::kOutOfResources}},
      {3, {.call = FileCall::kOpen, .error = SystemError::kAccessDenied, .skip = 1}},
      {kIdx, {.call = FileCall::kOpen, .error = SystemError::kOutOfResources, .skip = 2}},
      {kIdx, {.call = FileCall::kWrite, .error = SystemError::kDiskFull, .skip = 1}},
  };
  for (Case test : cases) {
    SCOPED_TRACE(testing::Message() << test.dat << " " << Code(test.fault.error));
    RecordedDay day;
    day.Unclose(4);
    ASSERT_TRUE(day.recorder.Setup());
    test.fault.pathContains = test.dat == kIdx ? day.Idx() : day.Dat(test.dat);
    test.fault.times = Fault::kForever;
    day.platform.Inject(test.fault);
    ASSERT_TRUE(day.recorder->StartService() && day.recorder.AwaitRepair());
    const std::string log = day.recorder.LogText();
    if (test.dat == kIdx) {
      EXPECT_TRUE(HasReport(log, NotifyKind::kError, {"[error]: postponed repair: ch(7 0 0)"}));
    } else {
      EXPECT_TRUE(
          HasReport(log, NotifyKind::kError, {"[error]: postponed dat: ", day.Dat(test.dat)}));
      EXPECT_THAT(log, Not(HasSubstr("postponed repair")));
      EXPECT_EQ(day.Play(), day.FootageWithout(test.dat));
    }
    EXPECT_EQ(day.Count(".d"), 5U);
    day.platform.ClearFaults();
    for (int i = 0; i < 3; ++i) day.RecordDat();

    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage);
  }
}

// An I/O error says nothing about the bytes, even when it lasts.
TEST(DayRepairTest, UnreadableDatIsKeptAndLeftOutUntilItCanBeRead) {
  struct Case {
    const char* name;
    int dat;  // or every dat
    bool rebuild;
  };
  constexpr int kEvery = -1;
  const Case cases[] = {{"examined", 3, false}, {"rebuilt", 2, true}, {"every", kEvery, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecordedDay day;
    day.Unclose(4);
    if (test.rebuild) day.PatchIdx(0, 1);
    day.recorder.Reload();
    ASSERT_TRUE(day.recorder.Setup());
    const std::string unreadable = test.dat == kEvery ? ".d" : day.Dat(test.dat);
    day.platform.Inject({.call = FileCall::kRead,
                         .pathContains = unreadable,
                         .error = SystemError::kDeviceFailure,
                         .times = Fault::kForever});
    ASSERT_TRUE(day.recorder->StartService() && day.recorder.AwaitRepair());

    EXPECT_EQ(day.Count(".d"), 5U);
    const std::string reported = day.Dat(test.dat == kEvery ? 0 : test.dat);
    EXPECT_TRUE(HasReport(day.recorder.LogText(), NotifyKind::kError,
                          {"[error]: postponed dat: ", "0<" + reported}));
    if (test.dat != kEvery) {
      EXPECT_EQ(day.Play(), day.FootageWithout(test.dat));
    }
    day.platform.ClearFaults();
    ASSERT_TRUE(day.Restart());
    EXPECT_EQ(day.Play(), day.footage);
  }
}

}  // namespace
}  // namespace fv::test
