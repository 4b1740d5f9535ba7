/*
 * Checks which dats a file cache with room for two keeps on disk, opens and fetches ahead. The
 * tests put dats straight into the cache folder, through CopyIn or into the store, then compare
 * the hours parsed from the file names in that folder with the hours expected. Copies and opens
 * are called directly on the cache, while the scan and the fetch of a following dat need Start
 * first. The last test goes through the whole controller instead, with the file cache off, and
 * damages a stored dat after its upload.
 */
#include "constellation/controller_fixture.h"
#include "constellation/file_cache_worker.h"
#include "constellation/store.h"
#include "format/file_name.h"
#include "index/query/idx_item_cache.h"
#include "platform/file_system.h"

namespace fv::test {
namespace {

// A cache for two dats. Dat n starts at hour n.
class FileCacheTest : public ControllerTest {
 protected:
  static ZaFileInfo Info(int hour) { return Dat(At(hour)).Dat(); }

  void CopyIn(int hour) { cache.CopyIn(Dat(At(hour)).Write(Root()), Info(hour)); }

  // A name that does not parse becomes -1 instead of being skipped, so a stray or half-made file
  // in the folder fails the comparison too.
  std::vector<int> HoursOnDisk() const {
    std::vector<int> hours;
    for (const std::string& name : FileNames(cacheFolder)) {
      const auto dat = ZaParseFileName(name, 0, 0);
      hours.push_back(dat ? dat->clock.wHour : -1);
    }
    return hours;
  }

  // The members are built in this order and destroyed in reverse: items is given storage, and
  // cache is given store, items and cacheFolder, so cache has to stay last.
  const std::string cacheFolder = folder.Subfolder("cache");
  const CnStore store{backend.store, backend.base.Path(), /*testMode=*/false};
  const ItemStorage storage = ItemStorage::For(hub, parameters, pools);
  CIdxItemCache items{storage, kMiB};
  CConstellationWorkerFileCache cache{hub,
                                      {.fileCacheEnabled = true, .fileCacheDats = 2},
                                      pools.ForFiles(),
                                      store,
                                      items,
                                      cacheFolder,
                                      folder.Subfolder("upload")};
};

TEST_F(FileCacheTest, TheScanKeepsAsManySoundDatsAsFit) {
  Dat(At(1)).WriteUnclosed(cacheFolder);
  // A valid name on 1000 bytes that are no dat. With the unclosed dat of hour 1 it has to go, and
  // neither may use up one of the two places: of 3, 4 and 5 the first two stay.
  MakeSparseFile(ZaBuildFilePath(cacheFolder, Info(2)).value(), 1000);
  for (const int hour : {3, 4, 5}) Dat(At(hour)).Write(cacheFolder);
  ASSERT_TRUE(cache.Start());
  EXPECT_THAT(HoursOnDisk(), ElementsAre(3, 4));
  EXPECT_TRUE(cache.Contains(Info(4)));
}

TEST_F(FileCacheTest, OnlyAnIdleDatMakesRoomAndTheLeastRecentlyUsedFirst) {
  CopyIn(1);
  CopyIn(2);
  // Without this, dat 1 would be the least recently used and make room for dat 3; now dat 2 does.
  cache.Touch(Info(1));
  CopyIn(3);
  EXPECT_THAT(HoursOnDisk(), ElementsAre(1, 3));

  _ZaFile* const shared = cache.OpenCachedRead(Info(1));
  ASSERT_NE(shared, nullptr);
  // A second open shares the first one's file, so the dat becomes idle only after two closes.
  EXPECT_EQ(cache.OpenCachedRead(Info(1)), shared);
  ASSERT_NE(cache.OpenCachedRead(Info(3)), nullptr);
  EXPECT_TRUE(cache.CloseCachedRead(Info(1), shared));
  // Dat 1 still has one reader and dat 3 has its own, so nothing can make room and dat 4 is not
  // kept.
  CopyIn(4);
  EXPECT_THAT(HoursOnDisk(), ElementsAre(1, 3));

  EXPECT_TRUE(cache.CloseCachedRead(Info(1), shared));
  CopyIn(4);
  EXPECT_THAT(HoursOnDisk(), ElementsAre(3, 4));
}

TEST_F(FileCacheTest, ACopyThatCannotBeOpenedIsForgotten) {
  CopyIn(1);
  // Replaces the cached copy under its own name while the cache still lists it. The failed open
  // must drop both the entry and the file.
  MakeSparseFile(ZaBuildFilePath(cacheFolder, Info(1)).value(), 1000);
  EXPECT_EQ(cache.OpenCachedRead(Info(1)), nullptr);
  EXPECT_FALSE(cache.Contains(Info(1)));
  EXPECT_THAT(HoursOnDisk(), IsEmpty());
}

TEST_F(FileCacheTest, OpeningADatFetchesTheNext) {
  CIdxItemArray known(storage, kChannel);
  // These items are what tells the cache that dat 2 follows dat 1. Only dat 2 is put into the
  // store.
  for (const int hour : {1, 2}) ASSERT_TRUE(known.Append(Section(At(hour), 0).ToIdxItem()));
  ASSERT_TRUE(items.Put(known));
  ASSERT_TRUE(store.MakeDirs(Info(2)));
  Dat(At(2)).Write(store.HourDir({kChannel, {20170217, 2}}));
  constexpr size_t kOpens = 100;
  const auto openBothAndStop = [&] {
    ASSERT_TRUE(cache.Start());
    // Dat 2 comes first because the opens of dat 1 are what fetch it. In the other order it might
    // already be cached, and its opens would no longer give null.
    for (const ZaFileInfo& dat : {Info(2), Info(1)}) {
      for (size_t i = 0; i < kOpens; ++i) EXPECT_EQ(cache.OpenCachedRead(dat), nullptr);
    }
    cache.Stop();
  };

  backend.store.up = false;
  openBothAndStop();
  EXPECT_THAT(HoursOnDisk(), IsEmpty());
  // One attempt in each of the worker's passes, not one for each open.
  EXPECT_THAT(reports.CountReports(NotifyKind::kBackEndError),
              testing::AllOf(testing::Gt(0u), testing::Lt(kOpens / 2)));

  backend.store.up = true;
  openBothAndStop();
  EXPECT_THAT(HoursOnDisk(), ElementsAre(2));
  EXPECT_TRUE(cache.Contains(Info(2)));
}

TEST_F(FileCacheTest, ATrailerThatContradictsItsDocumentGivesNoTables) {
  parameters.ConstellationFileCacheSize_MB = -1;
  const DatBuilder dat = Dat(At(10));
  dat.Write(Root());
  ASSERT_TRUE(OpenAndStart());
  ASSERT_TRUE(AwaitLog("file is uploaded"));
  EXPECT_THAT(FileNames(Root() + "/cache"), IsEmpty());

  SectionInfoRow rows[2];
  const auto readRows = [&] {
    uint32_t count = 0;
    uint32_t unused = 0;
    // The answer is 1 even when the tables are refused, so only the count tells the two cases
    // apart.
    EXPECT_EQ(Query().ReadItemTables(At(10), 0, std::size(rows), rows, &count, nullptr, 0, &unused,
                                     &unused, nullptr, 0, &unused, &unused),
              1);
    return count;
  };
  ASSERT_EQ(readRows(), 2u);
  EXPECT_EQ(rows[1].codec, FourCc("H264"));
  EXPECT_EQ(rows[1].startClock, dat.Items()[1].start_clock);

  constexpr uint32_t kCodecOffset = 20;
  // Changes the codec in the stored dat alone; the document still says H264. Both rows are then
  // withheld, not just the second.
  PatchFile(store.DatPath(dat.Dat()).value(), dat.Items()[1].trailer_pos + kCodecOffset,
            AsBytes(FourCc("ABCD")));
  EXPECT_EQ(readRows(), 0u);
  EXPECT_THAT(reports.LogText(), HasSubstr(Format("ch(7 3 1) %" PRIu64 " %u", dat.Dat().seq,
                                                  dat.Items()[1].trailer_pos)));
  EXPECT_THAT(FileNames(Root() + "/tmp"), IsEmpty());
}

}  // namespace
}  // namespace fv::test
