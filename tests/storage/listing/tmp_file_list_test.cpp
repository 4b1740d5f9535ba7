/*
 * Checks that TmpFileList renames spare files with short names to long ones, numbered next to the
 * long names already there. It covers the choice of numbers, with and without a holder set to keep
 * in step, and a rename that fails halfway.
 */
#include "storage/listing/tmp_file_list.h"

#include "listing_fixture.h"

namespace fv::test {
namespace {

TEST(TmpFileListTest, ShortNamesGetTheNumbersNextToTheLongOnes) {
  struct Case {
    Seqs shortSpares, longSpares, renamedTo;
    const char* log;
  };
  // Numbers start at 1, and the room below the lowest long name is used first: three files fit
  // below 100 as 97-99 and below 4 as 1-3, but not below 3, so they go above 10. Next to 2 and
  // UINT64_MAX neither end has room, so they take the gap from 3, and next_seq wraps to 0.
  const Case cases[] = {
      {{5, 7, 9}, {100, 199}, {97, 98, 99}, "(renamed:3 / total:5 / next_seq:200)"},
      {{1, 2, 3}, {4}, {1, 2, 3}, "(renamed:3 / total:4 / next_seq:5)"},
      {{1, 2, 3}, {3, 10}, {11, 12, 13}, "(renamed:3 / total:5 / next_seq:14)"},
      {{1, 2, 3}, {2, UINT64_MAX}, {3, 4, 5}, "(renamed:3 / total:5 / next_seq:0)"},
      {{2, 4}, {}, {1, 2}, "(renamed:2 / total:2 / next_seq:3)"},
      {{}, {7, 9}, {}, "(renamed:0 / total:2 / next_seq:10)"},
      {{}, {}, {}, "(renamed:0 / total:0 / next_seq:1)"},
  };
  for (const Case& test : cases) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(testing::Message() << test.log << " held " << held);
      Locations disk;
      const std::string& root = disk.roots[0];
      // Each file carries its old number as content, which shows after renaming that the order was
      // kept.
      for (const uint64_t seq : test.shortSpares)
        PatchFile(disk.Put(ShortSpare(seq)), 0, AsBytes(seq));
      for (const uint64_t seq : test.longSpares) disk.Put(Spare(seq));
      disk.List();

      ASSERT_TRUE(
          TmpFileList::SortAndCompact(held ? &disk.holders : nullptr, disk.reports.Hub(), root, 0));

      for (size_t i = 0; i < test.renamedTo.size(); ++i) {
        const std::string mark =
            ReadFile(PathText(root, Spare(test.renamedTo[i])), 0, sizeof(uint64_t));
        EXPECT_EQ(ReadRecord<uint64_t>(AsBytes(std::string_view(mark))), test.shortSpares[i]);
      }
      EXPECT_THAT(disk.reports.LogText(), HasSubstr(test.log));
      EXPECT_THAT(disk.reports.Reports(), IsEmpty());
      // Without the holder set passed in, `disk.holders` still has the old names.
      if (!held) continue;
      std::vector<std::string> heldNames;
      for (const ZaFileInfo& spare : disk.Held(kSpareFiles))
        heldNames.push_back(*ZaBuildFileName(spare));
      EXPECT_EQ(heldNames, FileNames(root));
    }
  }
}

TEST(TmpFileListTest, FailedRenameIsAnErrorAndTheNextRunCarriesOn) {
  Locations disk;
  for (const auto& spare : {ShortSpare(1), ShortSpare(2), Spare(50)}) disk.Put(spare);
  const auto compact = [&] {
    disk.List();
    return TmpFileList::SortAndCompact(&disk.holders, disk.reports.Hub(), disk.roots[0], 0);
  };
  // The first rename, 1 to 48, goes through and the second, 2 to 49, fails. The next run lists the
  // disk again, finds 48 as the lowest long name and gives the remaining file 47.
  disk.platform.Inject({.call = FileCall::kRename, .pathContains = "", .skip = 1});

  EXPECT_FALSE(compact());
  EXPECT_EQ(disk.reports.CountReports(NotifyKind::kError), 1u);
  EXPECT_THAT(disk.reports.LogText(), HasSubstr("0x45d 2 2 3 49 <" + disk.roots[0] + ">"));

  EXPECT_TRUE(compact());
  EXPECT_THAT(disk.Held(kSpareFiles), ElementsAre(Spare(47), Spare(48), Spare(50)));
}

}  // namespace
}  // namespace fv::test
