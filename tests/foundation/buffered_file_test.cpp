/*
 * Exercises buffered storage files against a real temporary folder, with system-call faults
 * injected through the fake platform. Writes gather in a per-file buffer and reach the disk when
 * it fills, on a seek, flush or close, so many tests compare what the file object accepted with
 * what an independent read of the path finds. The hard-link tests hold that a file sharing its
 * bytes with another name gets a copy of its own before the first write to disk. Faults stay armed
 * on the shared platform until used up or cleared, so the order of injecting, acting and clearing
 * matters.
 */
#include "foundation/buffered_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "foundation/chunked_buffer.h"
#include "foundation/copy.h"
#include "foundation/file_pool.h"
#include "support/fake_platform.h"
#include "support/observed_hub.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using namespace test;
using ::testing::HasSubstr;

class BufferedFileTest : public ::testing::Test {
 protected:
  // Dereferences the result unchecked, so use it only where creation must succeed; the refusal
  // cases call ZaFileCreateDat themselves and look at the error.
  ZaFilePtr Create() { return std::move(*ZaFileCreateDat(m_path, {})); }

  // Counts blocks really assigned, in the 512-byte units of st_blocks, because the file size alone
  // would look right for a sparse file too. A missing file counts as 0 and so fails the
  // comparisons with kStorageFileSize.
  uint64_t AllocatedBytes(const std::string& path) {
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 ? facts.st_blocks * 512 : 0;
  }

  // Reads by path instead of through the open file, so bytes still waiting in a writer's buffer
  // count as absent. Ranges of different lengths compare unequal.
  bool IsOnDisk(uint64_t offset, ByteView bytes) {
    return std::ranges::equal(AsBytes(std::string_view(ReadFile(m_path, offset, bytes.size()))),
                              bytes);
  }

  FakePlatform m_fake;
  TempFolder m_folder;
  const std::string m_path = m_folder / "file";
  const std::vector<uint8_t> m_random = RandomBytes(300'000);
  const ByteView m_bytes = m_random;
};

TEST_F(BufferedFileTest, NewFileHoldsAllItsBlocksOrDoesNotExist) {
  // The refused allocation comes after creation has begun, so the Exists check proves that the
  // half-made file is removed again.
  m_fake.Inject({.call = FileCall::kAllocate, .error = SystemError::kDiskFull});
  EXPECT_EQ(ZaFileCreateDat(m_path, {}).Error(), SystemError::kDiskFull);
  EXPECT_FALSE(Exists(m_path));

  // No limit is ever set on this budget, and the pool drawing on it cannot supply the file's
  // buffer. That failure must leave no file behind either.
  CZaMemBudget nothing;
  CZaIoBufferPool buffers(nothing, 65536, 1);
  EXPECT_EQ(ZaFileCreateDat(m_path, {.buffers = &buffers}).Error(), SystemError::kOutOfResources);
  EXPECT_FALSE(Exists(m_path));

  ASSERT_TRUE(ZaFileClose(Create()));
  EXPECT_GE(AllocatedBytes(m_path), kStorageFileSize);
}

TEST_F(BufferedFileTest, BytesReachTheDiskAtAlignedBoundaries) {
  ZaFilePtr file = Create();
  ASSERT_TRUE(ZaFileSeek(*file, SeekOrigin::kBegin, 100));
  // Starting at 100, these 65,435 bytes end at 65,535, one short of the 65,536 boundary, so
  // nothing is written yet.
  ASSERT_TRUE(ZaFileWrite(*file, m_bytes.first(65'435)));
  EXPECT_FALSE(IsOnDisk(100, m_bytes.first(16)));
  ASSERT_TRUE(ZaFileWrite(*file, m_bytes.subspan(65'435)));
  // The data now ends at 300,100. Four full units of 65,536 reach the disk, which is 262,144 - 100
  // = 262,044 bytes of the data; the last 37,956 stay buffered until the close.
  EXPECT_TRUE(IsOnDisk(100, m_bytes.first(4 * 65'536 - 100)));
  EXPECT_FALSE(IsOnDisk(100, m_bytes));
  ASSERT_TRUE(ZaFileClose(std::move(file)));
  EXPECT_TRUE(IsOnDisk(100, m_bytes));
}

TEST_F(BufferedFileTest, RefusalsLeaveTheirCodes) {
  ZaFilePtr writer = Create();
  ZaFilePtr reader = std::move(*ZaFileOpenDat(m_path, FileMode::kReadOnly, {}));
  uint8_t out[16];
  // The call passed as the second argument has finished before the body runs, so m_error_code
  // belongs to that call and not to an earlier one.
  const auto code = [](const ZaFilePtr& file, bool ok) { return ok ? 0 : file->m_error_code; };

  EXPECT_EQ(code(writer, ZaFileSeek(*writer, SeekOrigin::kBegin, -1)), 397u);
  EXPECT_EQ(code(writer, ZaFileSeek(*writer, SeekOrigin::kBegin, kStorageFileSize)), 403u);
  // Leaves exactly 16 bytes before the end: 17 are refused without moving the position, and 16
  // then still fit.
  EXPECT_EQ(code(writer, ZaFileSeek(*writer, SeekOrigin::kBegin, kStorageFileSize - 16)), 0u);
  EXPECT_EQ(code(writer, ZaFileWrite(*writer, m_bytes.first(17))), 598u);
  EXPECT_EQ(code(writer, ZaFileWrite(*writer, m_bytes.first(16))), 0u);
  EXPECT_EQ(code(writer, ZaFileSeek(*writer, SeekOrigin::kCurrent, 0)), 457u);
  EXPECT_EQ(code(writer, ZaFileRead(*writer, 0, out)), 725u);
  EXPECT_EQ(code(reader, ZaFileWrite(*reader, out)), 591u);
  // Offset plus length wraps round to 7 here, so a bounds check that simply added the two would
  // let the read through.
  EXPECT_EQ(code(reader, ZaFileRead(*reader, UINT64_MAX - 8, out)), 735u);
  // Shrinks the file to nine bytes under the open reader, so a 16-byte read at 0 lies within the
  // expected size but cannot be filled.
  WriteFile(m_path, "cut short");
  EXPECT_EQ(code(reader, ZaFileRead(*reader, 0, out)), 784u);

  const auto wrongSize = ZaFileOpenDat(m_path, FileMode::kReadOnly, {});
  EXPECT_FALSE(wrongSize);
  // No system call failed, so the error is kNone although the open was refused. Callers must test
  // the result itself, not its error.
  EXPECT_EQ(wrongSize.Error(), SystemError::kNone);
}

TEST_F(BufferedFileTest, FailedWritesAreReportedAndLoseNoBufferedByte) {
  ZaFilePtr file = Create();
  ASSERT_TRUE(ZaFileWrite(*file, m_bytes.first(10)));
  // The first failure hits the flush that the seek needs, the second hits the large write. The ten
  // buffered bytes have to outlive both.
  m_fake.Inject({.call = FileCall::kWrite, .times = 2});
  EXPECT_FALSE(ZaFileSeek(*file, SeekOrigin::kBegin, 0));
  EXPECT_EQ(file->m_error_code, 131'925u + 20'000);
  EXPECT_FALSE(ZaFileWrite(*file, m_bytes.subspan(10)));
  EXPECT_EQ(file->m_error_code, 131'729u);
  EXPECT_EQ(file->m_os_error_code, SystemError::kDeviceFailure);

  // Writing began at offset 0, so the file position doubles as an index into m_bytes. Resuming
  // from it repeats no byte and skips none, however many the failed write had taken in.
  ASSERT_TRUE(ZaFileWrite(*file, m_bytes.subspan(file->m_llFilePos)));
  EXPECT_TRUE(IsOnDisk(0, m_bytes.first(4 * 65'536)));
  // After 262,144 bytes on disk, 37,856 are still buffered, so the close has something to write
  // and can meet this fault.
  m_fake.Inject({.call = FileCall::kWrite});
  EXPECT_EQ(ZaFileClose(std::move(file)).errorCode, 131'925u);
  EXPECT_TRUE(platform::Delete(m_path));  // so it was closed all the same
}

TEST_F(BufferedFileTest, ReuseErasesOnlyAFileThatNobodyReads) {
  // The file pointer is a temporary, destroyed at the end of this statement. The checks below rely
  // on its buffer having been written out by then.
  ASSERT_TRUE(ZaFileWrite(*Create(), m_bytes));
  const std::string newPath = m_folder / "new";
  const auto reuse = [&] {
    return ZaFileReuseDat(m_path, newPath, FileMode::kWriteOnly, OldBytes::kErase, {});
  };
  {
    // Its scope sets the time of the refusal: while this reader lives, reuse must fail and leave
    // the bytes alone, and once it is gone the same call succeeds.
    const auto reader = ZaFileOpenDat(m_path, FileMode::kReadOnly, {});
    EXPECT_EQ(reuse().Error(), SystemError::kSharingViolation);
    EXPECT_TRUE(IsOnDisk(0, m_bytes.first(65'536)));
  }
  EXPECT_TRUE(reuse());
  EXPECT_EQ(ReadFile(newPath, 0, m_bytes.size()), std::string(m_bytes.size(), '\0'));
  EXPECT_GE(AllocatedBytes(newPath), kStorageFileSize);
}

// A backup made with hard links keeps its bytes, whichever opener is to write the file.
TEST_F(BufferedFileTest, NoWriterChangesAFileThatAnotherNameShares) {
  const std::string newPath = m_folder / "new";
  const struct {
    const char* name;
    std::function<Result<ZaFilePtr>()> open;
    std::string writtenPath;
    // Tells whether the bytes behind the mark are the old ones or zeros. The reuse row expects
    // zeros although it asks for kKeep, since the old bytes stay with the other name.
    bool keepsBytes;
  } writers[] = {
      {"open", [&] { return ZaFileOpenDat(m_path, FileMode::kReadWrite, {}); }, m_path, true},
      {"reuse",
       [&] { return ZaFileReuseDat(m_path, newPath, FileMode::kWriteOnly, OldBytes::kKeep, {}); },
       newPath, false},
      {"erase",
       [&]() -> Result<ZaFilePtr> {
         if (const Status erased = ZaFileErase(m_path); !erased) return erased.Error();
         return ZaFileOpenDat(m_path, FileMode::kWriteOnly, {});
       },
       m_path, false},
  };
  const std::string mark = "written";
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    const TempFolder backup;
    ASSERT_TRUE(ZaFileWrite(*Create(), m_bytes.first(65'536)));
    std::filesystem::create_hard_link(m_path, backup / "copy");
    // Taken over far more than the 65,536 bytes written, so a stray write behind them would show
    // as well.
    const std::string before = ReadFile(backup / "copy", 0, m_random.size());

    Result<ZaFilePtr> file = writer.open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(ZaFileWrite(**file, AsBytes(std::string_view(mark))));
    ASSERT_TRUE(ZaFileClose(std::move(*file)));

    EXPECT_TRUE(ReadFile(backup / "copy", 0, m_random.size()) == before) << "written through";
    EXPECT_EQ(ReadFile(writer.writtenPath, 0, mark.size()), mark);
    const std::string rest = ReadFile(writer.writtenPath, mark.size(), 100);
    EXPECT_EQ(rest, writer.keepsBytes ? before.substr(mark.size(), 100) : std::string(100, '\0'));
    EXPECT_GE(AllocatedBytes(writer.writtenPath), kStorageFileSize);
    // Drops the folder and its separator. The listing must then hold this one name, so neither a
    // leftover copy nor, after a reuse, the old name may remain.
    const std::string name = writer.writtenPath.substr(m_folder.Path().size() + 1);
    EXPECT_THAT(FileNames(m_folder.Path()), ::testing::ElementsAre(name));
    ASSERT_TRUE(platform::Delete(writer.writtenPath));
  }
}

// Reading a shared file takes no room. A write that finds none for the copy fails and changes
// nothing, and the next write, with room, takes the copy.
TEST_F(BufferedFileTest, ASharedFileIsCopiedOnlyWhenWritten) {
  ASSERT_TRUE(ZaFileWrite(*Create(), m_bytes.first(65'536)));
  const TempFolder backup;
  std::filesystem::create_hard_link(m_path, backup / "copy");
  const std::string before = ReadFile(backup / "copy", 0, 65'536);
  for (const FileCall call : {FileCall::kAllocate, FileCall::kWrite}) {
    // Limited to paths with the copy's suffix and lasting until cleared, so the shared file itself
    // can still be opened and read while each attempt to make its copy fails.
    m_fake.Inject({.call = call,
                   .pathContains = std::string(kOwnFileSuffix),
                   .error = SystemError::kDiskFull,
                   .times = Fault::kForever});
  }

  Result<ZaFilePtr> opened = ZaFileOpenDat(m_path, FileMode::kReadWrite, {});
  ASSERT_TRUE(opened) << Code(opened.Error());
  ZaFilePtr file = std::move(*opened);
  std::vector<uint8_t> read(100);
  ASSERT_TRUE(ZaFileRead(*file, 0, read));
  EXPECT_TRUE(IsOnDisk(0, read));
  EXPECT_THAT(FileNames(m_folder.Path()), ::testing::ElementsAre("file"));

  const std::string mark = "written";
  ASSERT_TRUE(ZaFileSeek(*file, SeekOrigin::kBegin, 0));
  // Seven bytes only fill the buffer, so this succeeds. The copy is first needed, and first fails,
  // in the flush.
  ASSERT_TRUE(ZaFileWrite(*file, AsBytes(std::string_view(mark))));
  EXPECT_FALSE(ZaFileFlush(*file));
  EXPECT_EQ(file->m_os_error_code, SystemError::kDiskFull);
  EXPECT_EQ(std::filesystem::hard_link_count(m_path), 2U);
  EXPECT_THAT(FileNames(m_folder.Path()), ::testing::ElementsAre("file"));
  EXPECT_TRUE(file->m_hFile.IsOpen());

  m_fake.ClearFaults();
  // The mark was never written again: it survived the failed flush in the buffer, and the close
  // now makes the copy and writes it.
  ASSERT_TRUE(ZaFileClose(std::move(file)));
  EXPECT_EQ(ReadFile(m_path, 0, mark.size()), mark);
  EXPECT_EQ(ReadFile(m_path, mark.size(), 100), before.substr(mark.size(), 100));
  EXPECT_TRUE(ReadFile(backup / "copy", 0, before.size()) == before) << "written through";
  EXPECT_EQ(std::filesystem::hard_link_count(m_path), 1U);
}

// Once the other name is gone, nothing needs copying.
TEST_F(BufferedFileTest, AFileThatIsNoLongerSharedIsWrittenInPlace) {
  ASSERT_TRUE(ZaFileClose(Create()));
  const TempFolder backup;
  std::filesystem::create_hard_link(m_path, backup / "copy");
  ZaFilePtr file = std::move(*ZaFileOpenDat(m_path, FileMode::kReadWrite, {}));
  // Removed after the open, so sharing must be judged when the write happens. An answer remembered
  // from the open would ask for a copy and run into the endless kCopy fault.
  std::filesystem::remove(backup / "copy");
  m_fake.Inject({.call = FileCall::kCopy, .times = Fault::kForever});
  ASSERT_TRUE(ZaFileWrite(*file, m_bytes.first(65'536)));
  ASSERT_TRUE(ZaFileClose(std::move(file)));
  EXPECT_TRUE(IsOnDisk(0, m_bytes.first(65'536)));
}

// The first and the second call of each kind on the way to a shared file's copy of its own fail in
// turn. Whatever the write answers, the other name keeps its bytes, the file keeps its name with
// the old bytes or the new, and a write after the fault takes the copy.
TEST_F(BufferedFileTest, AFaultOnTheWayToACopyOfItsOwnChangesNeitherName) {
  const ByteView old = m_bytes.first(65'536);
  // A neighbouring range of the random data, so old and new contents cannot be mistaken for each
  // other.
  const ByteView fresh = m_bytes.subspan(65'536, 65'536);
  const std::string oldText(reinterpret_cast<const char*>(old.data()), old.size());
  for (const FileCall call :
       {FileCall::kStat, FileCall::kClose, FileCall::kCopy, FileCall::kOpen, FileCall::kRead,
        FileCall::kWrite, FileCall::kSync, FileCall::kRename}) {
    for (int skip = 0; skip < 2; ++skip) {
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << " skip " << skip);
      ASSERT_TRUE(ZaFileWrite(*Create(), old));
      const TempFolder backup;
      std::filesystem::create_hard_link(m_path, backup / "copy");
      Result<ZaFilePtr> opened = ZaFileOpenDat(m_path, FileMode::kReadWrite, {});
      ASSERT_TRUE(opened);

      // The count runs on over all rounds, so only its growth tells whether this round's fault
      // fired. With skip 1 it may not, as a kind of call may happen just once.
      const int firedBefore = m_fake.FaultsFired();
      m_fake.Inject({.call = call, .skip = skip});
      const bool written = ZaFileWrite(**opened, fresh);
      const bool closed = static_cast<bool>(ZaFileClose(std::move(*opened)));
      // Every kind of call is on the way.
      EXPECT_TRUE(skip > 0 || m_fake.FaultsFired() > firedBefore);
      // A fault that never fired is still armed and would otherwise strike the checks below.
      m_fake.ClearFaults();

      EXPECT_EQ(ReadFile(backup / "copy", 0, old.size()), oldText) << "written through";
      ASSERT_EQ(std::filesystem::file_size(m_path), kStorageFileSize);
      // The whole block must be old or new; a mixture of both fails the two comparisons.
      EXPECT_TRUE(IsOnDisk(0, old) || IsOnDisk(0, fresh));
      if (written && closed) {
        EXPECT_TRUE(IsOnDisk(0, fresh));
      }
      // A fault may cut the clean-up short, so a leftover copy is tolerated here. The next write
      // must succeed in spite of it.
      for (const std::string& name : FileNames(m_folder.Path())) {
        EXPECT_TRUE(name == "file" || name == "file" + std::string(kOwnFileSuffix)) << name;
      }

      Result<ZaFilePtr> again = ZaFileOpenDat(m_path, FileMode::kReadWrite, {});
      ASSERT_TRUE(again);
      ASSERT_TRUE(ZaFileWrite(**again, fresh));
      ASSERT_TRUE(ZaFileClose(std::move(*again)));
      EXPECT_TRUE(IsOnDisk(0, fresh));
      EXPECT_EQ(std::filesystem::hard_link_count(m_path), 1U);
      EXPECT_EQ(ReadFile(backup / "copy", 0, old.size()), oldText);
      std::filesystem::remove(m_path);
      // Removing a path that does not exist is no error for std::filesystem, so this also serves
      // the rounds without a leftover.
      std::filesystem::remove(m_path + std::string(kOwnFileSuffix));
    }
  }
}

TEST_F(BufferedFileTest, CopiesBetweenFilesAndBuffersKeepEveryByte) {
  CZaMemBudget budget;
  ASSERT_TRUE(budget.SetLimit(2 * kChunkBytes));
  CZaBlockAllocator allocator(budget, 16, {8, 65520});
  CZaBuf buffer(allocator, m_bytes.size());
  uint8_t scratch[1000];
  WriteFile(m_folder / "plain", std::string(m_bytes.begin(), m_bytes.end()));
  // One byte more than the file holds. The refusal must leave no bytes in the buffer, or all that
  // follows would be shifted.
  EXPECT_FALSE(ZaCopyFromStdioFile(buffer, m_folder / "plain", m_bytes.size() + 1, scratch));
  ASSERT_TRUE(ZaCopyFromStdioFile(buffer, m_folder / "plain", m_bytes.size(), scratch));

  ASSERT_TRUE(ZaFileClose(Create()));
  ZaFilePtr file = std::move(*ZaFileOpenDat(m_path, FileMode::kReadWrite, {}));
  ASSERT_TRUE(ZaBufWriteAll(*file, buffer));
  // Source and target are the same file, but 300,000 bytes from 0 end well before 1 MiB, so the
  // ranges do not overlap. No flush comes first, so bytes the write left in the buffer must be
  // copied too.
  ASSERT_TRUE(ZaCopyWithinFiles(*file, 0, m_bytes.size(), *file, kMiB));
  buffer.Clear();
  // Runs 16 bytes past the end. The final comparison also shows that this refused copy added
  // nothing to the buffer.
  EXPECT_FALSE(ZaCopyFileRange(buffer, *file, kStorageFileSize - 16, 32, scratch));
  ASSERT_TRUE(ZaCopyFileRange(buffer, *file, kMiB, m_bytes.size(), scratch));

  std::vector<uint8_t> copied(buffer.Size());
  ASSERT_TRUE(buffer.Read(0, copied));
  EXPECT_EQ(copied, m_random);
}

TEST_F(BufferedFileTest, PoolDescribesAndClosesLeakedFiles) {
  ObservedHub observed;
  {
    CZaFilePool pool(observed.Hub());
    auto leaked = ZaFileCreateDat(m_path, {.files = &pool});
    // release() gives up ownership without closing, so the file is still open with ten buffered
    // bytes when the pool is destroyed. The hub is declared outside the scope because the pool
    // logs to it at that moment.
    ASSERT_TRUE(ZaFileWrite(*leaked->release(), m_bytes.first(10)));
  }
  const std::string log = observed.LogText();
  EXPECT_THAT(log, HasSubstr("[0 @ 10.219] m_dwBufferUsed = 10\n"));
  EXPECT_THAT(log, HasSubstr("[0 @ 10.237] nOpenedFile = 1\n"));
  EXPECT_TRUE(platform::Delete(m_path));
}

}  // namespace
}  // namespace fv
