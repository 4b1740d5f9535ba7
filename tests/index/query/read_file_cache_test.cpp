/*
 * Tests the cache that lets several readers share one open dat, whether the file is on a local
 * disk, lent by a remote file cache or fetched from a remote store. The fixture builds a real dat
 * file and a cache over it; FakeRemote plays the remote side and counts what it lends. Readers may
 * outlive the cache: resetting it waits for reads in progress, gives back files and locks, and
 * makes later reads fail. Failures are checked through the reports that reach the host.
 */
#include "index/query/read_file_cache.h"

#include <gmock/gmock.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/query/remote_dats.h"
#include "support/dat_builder.h"
#include "support/storage_fixture.h"
#include "support/wait.h"

namespace fv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A store and a file cache that each have one dat, or none.
struct FakeRemote final : IRemoteDats {
  struct File final : IRemoteDatFile {
    explicit File(FakeRemote& owner) : remote(owner) {}
    bool ReadRange(uint32_t offset, uint32_t length, const std::string& localPath) override {
      remote.fetchedInto.push_back(localPath);
      // With shortBy at 1 a request for 16 bytes leaves a file of 15, and the call still reports
      // success. The cache has to notice the missing byte itself.
      test::WriteFile(localPath, test::ReadFile(remote.stored, offset, length - remote.shortBy));
      return true;
    }
    FakeRemote& remote;
  };

  _ZaFile* OpenCachedRead(const ZaFileInfo&) override {
    // Counts a loan only when there is a copy to lend, so lent returns to 0 once each loan has
    // been closed.
    lent += cached != nullptr;
    return cached.get();
  }
  bool CloseCachedRead(const ZaFileInfo&, _ZaFile* file) override {
    --lent;
    return file == cached.get();
  }
  void Touch(const ZaFileInfo&) override { ++touches; }
  std::string StorePath(const ZaFileInfo&) const override { return stored; }
  std::unique_ptr<IRemoteDatFile> OpenInStore(const std::string& path) override {
    return test::Exists(path) ? std::make_unique<File>(*this) : nullptr;
  }

  std::string stored;
  uint32_t shortBy = 0;
  std::vector<std::string> fetchedInto;
  ZaFilePtr cached;
  int lent = 0;
  int touches = 0;
};

class ReadFileCacheTest : public ::testing::Test, protected test::StorageFixture {
 protected:
  ReadFileCacheTest() { AddLocation(); }

  CZaReadFileCache& MakeCache(CZaReadFileCache::Setup setup) {
    setup.locationRoots = {Root()};
    // Destroys the cache of an earlier call before building the new one, so a test can go through
    // several setups in turn.
    return cache.emplace(hub, parameters, pools, setup);
  }
  CZaReadFileCache& MakeRemoteCache() {
    return MakeCache({.recycle = &recycle, .remote = &remote, .tmpFolder = tmp});
  }

  const test::DatBuilder dat = test::DatBuilder().AddSection();
  const std::string tmp = folder.Subfolder("tmp");
  FakeRemote remote;
  // Declared after remote, whose address it is given, so that it is destroyed first.
  std::optional<CZaReadFileCache> cache;
  Marker marker{};
};

TEST_F(ReadFileCacheTest, ReadersShareOneFileAndStayInsideIt) {
  dat.Write(Root());
  pools.statisticsEnabled = true;
  DatReader first = MakeCache({}).copen_read(dat.Dat());
  DatReader second = cache->copen_read(dat.Dat());
  EXPECT_EQ(pools.filePool.Used(), 1u);
  // Closing one reader must leave the shared file open for the other.
  first.CloseRead();

  // The marker is 16 bytes long, so this read ends exactly at the end of the file.
  ASSERT_TRUE(second.Read(kStorageFileSize - 16, AsMutableBytes(marker)));
  EXPECT_EQ(marker, kCloser);
  // One offset lies before the file, one makes the read end a byte past it, and INT64_MAX would
  // overflow if the length were simply added.
  for (const int64_t offset : {int64_t{-1}, int64_t{kStorageFileSize - 15}, INT64_MAX}) {
    EXPECT_FALSE(second.Read(offset, AsMutableBytes(marker)));
  }
  const auto buffer = pools.bufPool->Get();
  EXPECT_TRUE(second.CopyTo(kFirstSectionPos, 100'000, *buffer));
  // The 16 bytes of the marker and the 100,000 copied; the three refused reads add nothing.
  EXPECT_EQ(cache->TakeBytesRead(), 100'016u);

  cache.reset();
  EXPECT_EQ(pools.filePool.Used(), 0u);
  // The reader is still alive but its file is gone, so the read fails instead of touching a closed
  // handle.
  EXPECT_FALSE(second.Read(0, AsMutableBytes(marker)));
}

TEST_F(ReadFileCacheTest, ReadersOfOneDatReadAtOnceAndAClearWaitsForThem) {
  dat.Write(Root());
  MakeCache({});
  std::atomic<int> reads = 0;
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, reader = cache->copen_read(dat.Dat())] {
      // Has no other way out than a failed read, so the threads run until the cache is reset under
      // them.
      for (Marker read{}; reader.Read(kStorageFileSize - 16, AsMutableBytes(read)); ++reads) {
        EXPECT_EQ(read, kCloser);
      }
    });
  }
  EXPECT_TRUE(test::WaitUntil([&] { return reads > 1000; }));
  // Must let the reads in progress end before the file goes back to the pool, which is checked
  // while the reader objects still exist.
  cache.reset();
  EXPECT_EQ(pools.filePool.Used(), 0u);
  readers.clear();
}

TEST_F(ReadFileCacheTest, ADiskErrorBlamesItsLocationUnlessThatIsAnotherList) {
  dat.Write(Root());
  hub.SetLocations(locations);
  for (const bool reportsLocations : {true, false}) {
    const DatReader reader =
        MakeCache({.reportsLocations = reportsLocations}).copen_read(dat.Dat());
    std::optional<BusyMarkers::Blocked> blocked;
    // Called from inside the read. Moving the fake clock on makes a marker set for this read old
    // enough to be found as blocked.
    platform.Observe([&](test::FileCall call, const std::string& path) {
      if (call != test::FileCall::kRead || !path.ends_with(".d")) return;
      platform.Advance(1000);
      blocked = hub.Busy().FindBlocked(0);
    });
    platform.Inject({.call = test::FileCall::kRead, .pathContains = Root()});
    EXPECT_FALSE(reader.Read(0, AsMutableBytes(marker)));
    // The observer refers to a local of this round, so it is removed before that goes out of
    // scope.
    platform.Observe({});
    EXPECT_EQ(blocked && blocked->location == 0, reportsLocations);
    // The marker must be gone once the read has returned, although the read failed.
    EXPECT_FALSE(hub.Busy().FindBlocked(0));
  }
  EXPECT_EQ(reports.CountReports(NotifyKind::kError), 2u);
}

TEST_F(ReadFileCacheTest, AnOpenDatIsHeldAndAnUnknownOneRefused) {
  const ChannelKey channel = AddChannel(1);
  ASSERT_TRUE(Start());
  const ZaFileInfo known = recycle.PrepareDatFile(dat.Dat().clock, channel, true).value().info;
  dat.Write(Root());
  // The file is on disk, but the recycle list has no such dat, and the list decides.
  EXPECT_FALSE(MakeCache({.recycle = &recycle}).copen_read(dat.Dat()));

  const DatReader reader = cache->copen_read(known);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(recycle.LockDatFile(known, DatLockMode::kExclusive));
  // Resetting the cache releases the lock even though the reader still exists.
  cache.reset();
  EXPECT_TRUE(recycle.LockDatFile(known, DatLockMode::kExclusive));
}

TEST_F(ReadFileCacheTest, ADatThatHasLeftIsReadFromTheStoreByRanges) {
  remote.stored = folder / "absent.d";
  EXPECT_FALSE(MakeRemoteCache().copen_read(dat.Dat()));
  EXPECT_THAT(reports.LogText(), HasSubstr("copen_read(): file missing " + remote.stored));

  remote.stored = dat.Write(folder.Subfolder("store"));
  const DatReader reader = cache->copen_read(dat.Dat());
  ASSERT_TRUE(reader.Read(kFirstSectionPos, AsMutableBytes(marker)));
  EXPECT_EQ(marker, kLeader);
  const auto table = pools.smallArrayPool->Get();
  ASSERT_TRUE(reader.CopyTo(kStorageFileSize - 16, 16, *table));
  EXPECT_EQ(table->EntryAt<Marker>(0), kCloser);
  // The names are made of a running number, the offset and the length. The second read starts at
  // 50331648 - 16 = 50331632.
  EXPECT_THAT(remote.fetchedInto, ElementsAre(tmp + "/0_512_16.tmp", tmp + "/1_50331632_16.tmp"));

  // Each failure of the store tells the host where, also one that the store did not admit.
  remote.shortBy = 1;
  EXPECT_FALSE(reader.Read(0, AsMutableBytes(marker)));
  EXPECT_FALSE(reader.CopyTo(0, 16, *table));
  // One for the absent file at the start, and one for each of the two short reads.
  EXPECT_EQ(reports.CountReports(NotifyKind::kBackEndError), 3u);
  EXPECT_THAT(reports.LogText(), HasSubstr(" " + remote.stored));
  // The temporary files are removed after failed reads as well.
  EXPECT_THAT(test::FileNames(tmp), ElementsAre());
}

TEST_F(ReadFileCacheTest, ACachedCopyIsBorrowedOnceAndGivenBack) {
  remote.cached = std::move(*ZaFileOpenDat(dat.Write(tmp), FileMode::kReadOnly, {}));
  {
    const DatReader first = MakeRemoteCache().copen_read(dat.Dat());
    const DatReader second = cache->copen_read(dat.Dat());
    EXPECT_TRUE(second.Read(kFirstSectionPos, AsMutableBytes(marker)));
    // The second reader shares the copy the first one borrowed, so there is one loan and one touch
    // for both.
    EXPECT_EQ(std::pair(remote.lent, remote.touches), std::pair(1, 1));
  }
  // The copy goes back with the last reader, while the cache itself still exists.
  EXPECT_EQ(remote.lent, 0);
  EXPECT_EQ(marker, kLeader);
}

}  // namespace
}  // namespace fv
