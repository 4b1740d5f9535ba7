#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "format/file_info.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "listing_fixture.h"
#include "storage/listing/conflict_report.h"
#include "storage/listing/file_enum.h"
#include "support/wait.h"

namespace fv::test {
namespace {

bool AnyListingThreadRuns() {
  for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    if (std::ifstream(thread.path() / "comm") >> name && name == "fv-listing") return true;
  }
  return false;
}

class FileHolderTest : public testing::Test, public Locations {
 protected:
  std::vector<std::string> WriteConflictReport() {
    ConflictReport::Write(reports.Hub(), holders);
    return ReadFileLines(SplitPath(reports.Hub().Log(0)->Path())->folder + "/FV_conflict.log");
  }
  std::vector<std::string> ConflictList(size_t location) {
    return ReadFileLines(roots[location] + "/FV_conflict_list.log");
  }
};

TEST_F(FileHolderTest, HoldsEachRoleInOrderAndTalliesOverLocations) {
  ZaFileInfo shortDat = Dat(1, 17, {kHostServerId, 3, 1});
  shortDat.category = ZaFileCategory::kDatShort;
  for (const auto& file :
       {Dat(30), shortDat, Dat(4), Idx(8), Idx(2), ShortSpare(70), Spare(6), Spare(5)})
    Put(file);
  for (const auto& file : {Dat(31), Spare(5), Idx(4)}) Put(file, 1);

  const ListingProgress progress = List();
  EXPECT_FALSE(progress.failure);
  EXPECT_EQ(progress.listed, 11);
  EXPECT_THAT(Held(kAllFiles), ElementsAre(shortDat, Dat(4), Dat(30), Idx(2), Idx(8), Spare(5),
                                           Spare(6), ShortSpare(70)));

  const CollectedFiles files = holders.CollectFiles();
  ASSERT_TRUE(files.ok);
  EXPECT_EQ(files.dat.count, 4);
  EXPECT_EQ(files.dat.newest.seq, 31u);
  EXPECT_EQ(files.dat.newest.locationID, 1);
  EXPECT_EQ(files.idx.count, 3);
  EXPECT_EQ(files.idx.newest, Idx(8));
  EXPECT_EQ(files.spare.count, 4);
  EXPECT_EQ(files.spare.newest, ShortSpare(70));
}

// Only the size tells that a file holds no recording; a doubtful name may be a misspelt one.
TEST_F(FileHolderTest, DeletesFilesOfTheWrongSizeButLeavesAndReportsDoubtfulNames) {
  const std::string tooSmall = Put(Dat(1), 0, 10);
  const auto edited = [&](const ZaFileInfo& file, size_t position, std::string_view digits) {
    const std::string path =
        roots[0] + "/" + ZaBuildFileName(file)->replace(position, digits.size(), digits);
    MakeSparseFile(path, kStorageFileSize);
    return path;
  };
  const std::vector<std::string> unusable = {
      edited(Dat(2), 20, "1"),           // filler
      edited(Dat(2), 42, "1"),           // filler
      edited(Dat(3), 29, "13"),          // month
      edited(Idx(4), 25, "0000"),        // year
      edited(Dat(5), 0, "99"),           // a number beyond 64 bits
      edited(Dat(6), 66, "4294967295"),  // device -1
      edited(ShortSpare(7), 0, "9"),     // a number beyond 32 bits
  };
  const std::vector<std::string> stray = {
      edited(Dat(8), 0, "18446744073709551615"),
      edited(Idx(9), 0, "18446744073709551614"),
      edited(Dat(10), 0, "09223372036854775808"),
  };
  const std::string noStorageName = edited(Dat(11), 87, "D");
  const std::string highestInUse = edited(Dat(12), 0, "09223372036854775807");

  EXPECT_EQ(List().listed, 1);
  EXPECT_THAT(Held(kAllFiles), ElementsAre(testing::Field(&ZaFileInfo::seq, kHighestFileSeq)));
  EXPECT_FALSE(Exists(tooSmall));
  EXPECT_THAT(reports.LogText(), HasSubstr("\tdelete " + tooSmall + ", size = 10"));
  for (const auto& [paths, reason] :
       {std::pair{&unusable, "unusable name"}, {&stray, "stray number"}}) {
    for (const std::string& path : *paths) {
      EXPECT_TRUE(Exists(path)) << path;
      EXPECT_THAT(reports.LogText(), HasSubstr(Format("[error]: %s: 0<%s>", reason, path.c_str())));
    }
  }
  EXPECT_TRUE(Exists(noStorageName));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), unusable.size() + stray.size());
}

TEST_F(FileHolderTest, LinksThatLeadNowhereDoNotFailTheListing) {
  const std::string dat = Put(Dat(1));
  std::filesystem::create_symlink("missing", roots[0] + "/gone");
  std::filesystem::create_symlink("loop", roots[0] + "/loop");
  std::filesystem::create_symlink(dat + "/below", roots[0] + "/through_a_file");

  EXPECT_FALSE(List().failure);
  EXPECT_THAT(Held(kAllFiles), ElementsAre(Dat(1)));
}

// The link's name would stand in the way of a new file of that name.
TEST_F(FileHolderTest, LinkNamedLikeAStorageFileIsDeletedAndWhatItLeadsToKept) {
  const std::string outside = folder.Subfolder("outside") + "/target";
  MakeSparseFile(outside, kStorageFileSize);
  PatchFile(outside, 0, AsBytes(uint64_t{0xfeed}));
  std::vector<std::string> links;
  for (const ZaFileInfo& file : {Dat(2), Idx(3), Spare(4)}) {
    links.push_back(PathText(roots[0], file));
    std::filesystem::create_symlink(outside, links.back());
  }
  Put(Dat(1));

  EXPECT_FALSE(List().failure);
  EXPECT_THAT(Held(kAllFiles), ElementsAre(Dat(1)));
  for (const std::string& link : links) {
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << link;
    EXPECT_THAT(reports.LogText(), HasSubstr("\tdelete " + link));
  }
  EXPECT_EQ(ReadFile(outside, 0, sizeof(uint64_t)), std::string("\xed\xfe\0\0\0\0\0\0", 8));
  EXPECT_EQ(std::filesystem::file_size(outside), kStorageFileSize);
}

// A crash while a shared file got a file of its own leaves a copy that nothing would ever use, 48
// MiB a time on a recorder that runs for months. It is only a copy while the file itself is there.
TEST_F(FileHolderTest, CopyThatACrashLeftBesideAStorageFileIsDeleted) {
  const auto own = [](const std::string& path) { return path + std::string(kOwnFileSuffix); };
  const std::vector<std::string> copies = {own(Put(Dat(1))), own(Put(Idx(2)))};
  MakeSparseFile(copies[0], kStorageFileSize);
  MakeSparseFile(copies[1], 4096);  // cut short by the crash
  const std::string withoutFile = own(PathText(roots[0], Dat(3)));
  MakeSparseFile(withoutFile, kStorageFileSize);
  const std::string notOurs = roots[0] + "/notes.own";
  MakeSparseFile(notOurs, kStorageFileSize);

  EXPECT_FALSE(List().failure);
  EXPECT_THAT(Held(kAllFiles), ElementsAre(Dat(1), Idx(2)));
  for (const std::string& copy : copies) {
    EXPECT_FALSE(Exists(copy)) << copy;
    EXPECT_THAT(reports.LogText(), HasSubstr("\tdelete " + copy));
  }
  EXPECT_TRUE(Exists(withoutFile));
  EXPECT_TRUE(Exists(notOurs));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 0u);
}

TEST_F(FileHolderTest, UnreadableLocationFailsTheListingAndLosesNothing) {
  const std::string dat = Put(Dat(1), 1);
  for (const FileCall call : {FileCall::kDiskSpace, FileCall::kList}) {
    platform.Inject({.call = call, .pathContains = roots[1]});
    const auto failure = List().failure;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->location, 1);
    EXPECT_EQ(failure->state, ListingState::kUnreadable);
    EXPECT_THAT(Held(kAllFiles, 1), IsEmpty());
  }
  EXPECT_TRUE(Exists(dat));
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 2u);
  EXPECT_EQ(reports.Hub().GetLastError().index, errors::kVolumeStatus.index);
}

TEST_F(FileHolderTest, HangingListingIsLeftBehindAndThenTouchesNothing) {
  struct Disk {
    std::promise<void> entered, released;
  };
  const auto disk = std::make_shared<Disk>();
  const std::string improper = Put(Dat(1), 0, 10);
  platform.Observe([disk, root = roots[0]](FileCall call, const std::string& path) {
    if (call != FileCall::kList || path != root) return;
    disk->entered.set_value();
    disk->released.get_future().wait();
  });
  ASSERT_TRUE(StartListing());
  disk->entered.get_future().wait();

  platform.Advance(30'000);
  EXPECT_FALSE(holders.PollListing().finished);
  platform.Advance(30'001);
  const auto failure = holders.AwaitListing().failure;
  EXPECT_TRUE(AnyListingThreadRuns());
  disk->released.set_value();
  ASSERT_TRUE(WaitUntil([] { return !AnyListingThreadRuns(); }));

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->location, 0);
  EXPECT_THAT(reports.LogText(), HasSubstr("listing blocked: 0<" + roots[0] + ">"));
  EXPECT_TRUE(Exists(improper));
}

TEST_F(FileHolderTest, MisuseIsRefused) {
  EXPECT_FALSE(holders.Init({}));
  ASSERT_TRUE(StartListing());
  holders.AwaitListing();
  const CollectedFiles unsorted = holders.CollectFiles();
  EXPECT_FALSE(unsorted.ok);
  EXPECT_FALSE(unsorted.conflict);
  EXPECT_FALSE(holders.Worker(2));
}

TEST_F(FileHolderTest, NumberHeldInTwoLocationsIsAConflictAndIsReported) {
  Put(Dat(9, 16));
  const std::string first = Put(Dat(7));
  Put(Idx(1));
  Put(Spare(3));
  Put(Spare(4));
  const std::string second = Put(Dat(7, 18), 1);
  List();

  const CollectedFiles files = holders.CollectFiles();
  EXPECT_FALSE(files.ok);
  EXPECT_TRUE(files.conflict);
  EXPECT_EQ(reports.Hub().GetLastError().index, errors::kFileRing.index);
  EXPECT_THAT(reports.LogText(), HasSubstr("(0 7 1) 1"));

  const std::vector<std::string> expected = {"<" + roots[0] + ">",
                                             "--- dat files ---",
                                             "   0: [20170216] count = 1(9 - 9)",
                                             "   1: [20170217] count = 1(7 - 7)",
                                             "--- idx files ---",
                                             "   0: [20170217] count = 1(1 - 1)",
                                             "--- tmp files ---",
                                             "   0: [0] count = 2(3 - 4)",
                                             "--- summary ---",
                                             "    " + roots[0],
                                             "    total_size = 0.234 GB, date_overlapped = YES",
                                             "",
                                             "<" + roots[1] + ">",
                                             "--- dat files ---",
                                             "   0: [20170218] count = 1(7 - 7)",
                                             "--- idx files ---",
                                             "--- tmp files ---",
                                             "--- summary ---",
                                             "    " + roots[1],
                                             "    total_size = 0.047 GB, date_overlapped = No",
                                             "",
                                             "",
                                             first,
                                             second,
                                             "",
                                             "conflict count = 1"};
  EXPECT_EQ(WriteConflictReport(), expected);
  EXPECT_THAT(ConflictList(0), ElementsAre(first));
  EXPECT_THAT(ConflictList(1), ElementsAre(second));
}

TEST_F(FileHolderTest, ReportCapsItsPairsButCountsAndListsThemAll) {
  for (int device = 0; device <= 600; ++device) Put(Idx(5, 17, {7, device, 1}));
  List();
  EXPECT_TRUE(holders.CollectFiles().conflict);
  EXPECT_THAT(reports.LogText(), HasSubstr("duplicate files: ([" + roots[0] + "] 5 5) (["));

  const auto report = WriteConflictReport();
  EXPECT_EQ(std::ranges::count_if(report, [](const auto& line) { return line.ends_with(".i"); }),
            2 * 512);
  EXPECT_EQ(report.back(), "conflict count = 600");
  EXPECT_EQ(ConflictList(0).size(), 1200u);
  EXPECT_FALSE(Exists(roots[1] + "/FV_conflict_list.log"));
}

TEST_F(FileHolderTest, RoleChangesAreMirroredOrChangeNothing) {
  for (const auto& file : {Dat(1), Dat(5), Idx(2), Spare(3)}) Put(file);
  List();
  {
    const auto worker = holders.Worker(0);
    HeldFiles& files = worker->Files();
    EXPECT_EQ(files.ChangeFileRole(Dat(1), Dat(2)), RoleChange::kBadPair);
    EXPECT_EQ(files.ChangeFileRole(Spare(4), Dat(2)), RoleChange::kSourceNotHeld);
    EXPECT_EQ(files.ChangeFileRole(Idx(2), Spare(3)), RoleChange::kTargetHeld);
    EXPECT_EQ(files.ChangeFileRole(Dat(1), Spare(4)), RoleChange::kDone);
    EXPECT_EQ(files.ChangeFileRole(Spare(3), Dat(2)), RoleChange::kDone);
  }
  EXPECT_THAT(Held(kAllFiles), ElementsAre(Dat(2), Dat(5), Idx(2), Spare(4)));
}

using FileEnumTest = FileHolderTest;

TEST_F(FileEnumTest, GivesTheAskedRolesAndStartsOverAfterTheEnd) {
  Put(Dat(1), 0, 10);
  for (const auto& file : {Dat(2), Idx(3), ShortSpare(4)}) Put(file);
  WriteFile(roots[0] + "/notes.d", "");
  folder.Subfolder("a/" + *ZaBuildFileName(Dat(5)));

  ZaFileEnum files(roots[0], {.dat = true, .spare = true});
  std::vector<std::pair<ZaFileCategory, uint64_t>> entries;
  while (const auto entry = files.Next()) entries.emplace_back(entry->category, entry->size);
  EXPECT_THAT(entries, ElementsAre(std::pair(ZaFileCategory::kDatLong, 10),
                                   std::pair(ZaFileCategory::kDatLong, kStorageFileSize),
                                   std::pair(ZaFileCategory::kSpare32, kStorageFileSize)));

  EXPECT_EQ(files.NextParsed(0, 0), Dat(2));
  EXPECT_EQ(files.NextParsed(0, 0), ShortSpare(4));
  EXPECT_EQ(files.NextParsed(0, 0), std::nullopt);
  EXPECT_FALSE(files.Failed());

  ZaFileEnum missing(folder / "missing", kAllFiles);
  EXPECT_FALSE(missing.Next());
  EXPECT_TRUE(missing.Failed());
}

TEST_F(FileEnumTest, ReadsHeldListsInPlaceOfTheDiskWhereThereAreAny) {
  Put(Dat(1));
  List();
  Put(Dat(2));
  const auto names = [&](const std::string& root) {
    std::vector<std::string> found;
    ZaFileEnum files(&holders, root, kDatFiles);
    while (const auto entry = files.Next()) found.push_back(entry->name);
    return found;
  };
  EXPECT_THAT(names(roots[0]), ElementsAre(*ZaBuildFileName(Dat(1))));
  EXPECT_EQ(names(roots[0] + "/.").size(), 2u);
  EXPECT_TRUE(holders.Worker(0));
}

}  // namespace
}  // namespace fv::test
