/*
 * Runs file operations against real files in a temporary folder and checks which of them may
 * overlap. The fixture gives every test an "a" of four bytes and a "b" of two. A handle held open
 * limits what later opens, renames, copies and deletions of the same file may do, and flock
 * carries the writers' claim over to other processes. Refused operations are judged by the names
 * and bytes left on disk as well as by their error.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace fv::platform {
namespace {

using namespace test;
using enum SystemError;
using ::testing::ElementsAre;

// Access is what the opener does itself, sharing is what it lets others do meanwhile.
constexpr OpenMode kReader{};
constexpr OpenMode kSoleWriter{Access::kWrite, Sharing::kReaders};
constexpr OpenMode kSharedWriter{Access::kReadWrite, Sharing::kReadersAndWriters};
constexpr OpenMode kExclusive{Access::kReadWrite, Sharing::kNobody};
constexpr OpenMode kReplacer{Access::kWrite, Sharing::kReaders, Creation::kAlways};

class FileTest : public ::testing::Test {
 protected:
  FileTest() {
    WriteFile(m_a, "aaaa");
    WriteFile(m_b, "bb");
  }

  // flock treats a second descriptor as it would another process.
  bool AnotherProcessCouldWrite() const {
    const Descriptor other(open(m_a.c_str(), O_RDWR));
    // LOCK_NB makes a conflict fail at once; without it the call would wait for a lock that the
    // test itself holds.
    return flock(other.Get(), LOCK_EX | LOCK_NB) == 0;
  }

  // Declared before the two paths because their initializers use it.
  TempFolder m_folder;
  const std::string m_a = m_folder / "a";
  const std::string m_b = m_folder / "b";
};

TEST_F(FileTest, HolderAndNewcomerMustAllowEachOther) {
  // Each side's access must fit the other's sharing. A sole writer shares with readers only, so it
  // clashes with a shared writer whichever of the two comes first.
  const struct {
    OpenMode holder, newcomer;
    SystemError error;
  } cases[] = {
      {kSoleWriter, kReader, kNone},
      {kReader, kSoleWriter, kNone},
      {kSharedWriter, kSharedWriter, kNone},
      {kSoleWriter, kSharedWriter, kSharingViolation},
      {kSharedWriter, kSoleWriter, kSharingViolation},
      {kSoleWriter, kReplacer, kSharingViolation},
      {kReader, kExclusive, kSharingViolation},
      {kExclusive, kReader, kSharingViolation},
  };
  for (const auto& c : cases) {
    // The distance from the start of the array is the row's index, which names the failing case.
    SCOPED_TRACE(&c - cases);
    const auto holder = File::Open(m_a, c.holder);
    ASSERT_TRUE(holder);
    EXPECT_EQ(File::Open(m_a, c.newcomer).Error(), c.error);
    // A refused kReplacer must not have truncated the file before the conflict was noticed.
    EXPECT_EQ(ReadFile(m_a), "aaaa");
  }
}

TEST_F(FileTest, HeldFileKeepsItsNameAndBytes) {
  auto reader = File::Open(m_a);
  EXPECT_EQ(Rename(m_a, m_folder / "c").Error(), kSharingViolation);
  EXPECT_EQ(Delete(m_a).Error(), kSharingViolation);
  EXPECT_EQ(RenameReplacing(m_b, m_a).Error(), kSharingViolation);
  EXPECT_EQ(Copy(m_b, m_a).Error(), kSharingViolation);
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("a", "b"));
  EXPECT_EQ(ReadFile(m_a), "aaaa");

  // Once the handle is closed the same rename succeeds, so the handle alone was the obstacle.
  ASSERT_TRUE(reader->Close());
  EXPECT_TRUE(Rename(m_a, m_folder / "c"));
}

TEST_F(FileTest, OpenThatRacesARenameNeverGetsTheRenamedFile) {
  constexpr int kOpeners = 3;
  constexpr int kRenames = 400;
  std::atomic<int> heldUnderAnotherName = 0;
  const auto keepOpening = [&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // The handle lives until the end of the if statement, so the name is looked up while the
      // file is held. A held file cannot be renamed, hence a missing "a" means that the open got
      // hold of the file after it had moved to "c".
      if (const auto held = File::Open(m_a); held && !Exists(m_a)) ++heldUnderAnotherName;
      std::this_thread::yield();
    }
  };
  {
    // Leaving this block asks every jthread to stop and joins it, so the count is final when it is
    // compared.
    std::vector<std::jthread> openers;
    for (int i = 0; i < kOpeners; ++i) openers.emplace_back(keepOpening);
    for (int i = 0; i < kRenames; ++i) {
      // The first rename fails if "a" is held or already moved, and the second then tries to move
      // it back. Undisturbed, round 0 moves "a" to "c" and round 1 returns it. Either may fail in
      // the race, so the result is dropped.
      if (!Rename(m_a, m_folder / "c")) static_cast<void>(Rename(m_folder / "c", m_a));
    }
  }
  EXPECT_EQ(heldUnderAnotherName, 0);
}

TEST_F(FileTest, OtherProcessesAreLockedOutUntilTheLastWriterLeaves) {
  auto first = File::Open(m_a, kSharedWriter);
  auto second = File::Open(m_a, kSharedWriter);
  // The first close must not give up the lock that the second writer still relies on.
  ASSERT_TRUE(first->Close());
  EXPECT_FALSE(AnotherProcessCouldWrite());
  ASSERT_TRUE(second->Close());
  EXPECT_TRUE(AnotherProcessCouldWrite());

  const Descriptor other(open(m_a.c_str(), O_RDWR));
  // Now the outsider holds the lock: a writer is refused before it can truncate, while a reader
  // still gets in.
  ASSERT_EQ(flock(other.Get(), LOCK_EX), 0);
  EXPECT_EQ(File::Open(m_a, kReplacer).Error(), kSharingViolation);
  EXPECT_TRUE(File::Open(m_a));
  EXPECT_EQ(ReadFile(m_a), "aaaa");
}

TEST_F(FileTest, RenameNeverReplacesAndCopyDoes) {
  EXPECT_EQ(Rename(m_a, m_b).Error(), kAlreadyExists);
  EXPECT_EQ(ReadFile(m_b), "bb");
  // Another spelling of the same file, which a comparison of path strings would miss.
  EXPECT_FALSE(Copy(m_a, m_folder / "./a"));
  EXPECT_TRUE(Copy(m_b, m_a));
  EXPECT_EQ(ReadFile(m_a), "bb");
  EXPECT_TRUE(RenameReplacing(m_a, m_b));
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("b"));
}

TEST_F(FileTest, FailedCopyLeavesNoPartialTarget) {
  FakePlatform fake;
  fake.Inject({.call = FileCall::kWrite, .error = kDiskFull});
  EXPECT_EQ(Copy(m_a, m_folder / "c").Error(), kDiskFull);
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("a", "b"));
}

TEST_F(FileTest, ErrorsSayWhatIsMissing) {
  EXPECT_EQ(File::Open(m_folder / "none").Error(), kFileNotFound);
  // A missing last component is a missing file, a missing parent a missing folder. ListFiles
  // expects the path itself to be a folder, so "none" alone gives the folder error there.
  EXPECT_EQ(File::Open(m_folder / "none/a").Error(), kFolderNotFound);
  EXPECT_EQ(Rename(m_a, m_folder / "none/a").Error(), kFolderNotFound);
  EXPECT_EQ(FileSize(m_folder / "none").Error(), kFileNotFound);
  EXPECT_EQ(ListFiles(m_folder / "none").Error(), kFolderNotFound);
  // One byte more than "a" holds: a short read is an error, not a partial success.
  uint8_t bytes[5];
  EXPECT_EQ(File::Open(m_a)->ReadAt(0, bytes).Error(), kEndOfFile);
}

TEST_F(FileTest, OnlyRegularFilesAreListedOrOpened) {
  m_folder.Subfolder("folder");
  ASSERT_EQ(mkfifo((m_folder / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("none", m_folder / "dangling");

  const auto files = ListFiles(m_folder.Path());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->front().name, "a");
  EXPECT_EQ(files->front().size, 4u);
  // A plain blocking open of a pipe for reading waits for a writer, so a mistake here could hang
  // instead of failing.
  EXPECT_FALSE(File::Open(m_folder / "pipe"));
  EXPECT_FALSE(File::Open(m_folder / "folder"));
}

// A link may lead anywhere, so nothing is read or written through one, nor made at its end.
TEST_F(FileTest, LinksAreNeitherListedNorOpenedNorWrittenThrough) {
  std::filesystem::create_symlink(m_a, m_folder / "to_a");
  std::filesystem::create_symlink(m_folder / "made", m_folder / "dangling");

  const auto files = ListFiles(m_folder.Path());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  std::map<std::string, uint64_t> links;
  const auto keep = [&](const ListedFile& link) {
    // False for a name that was already seen, since emplace does not overwrite.
    return links.emplace(link.name, link.size).second;
  };
  ASSERT_TRUE(ForEachFile(
      m_folder.Path(), [](const ListedFile&) { return true; }, keep));
  // A link's size is the length of the path it stores, not the size of its target, which for
  // "to_a" would be 4.
  EXPECT_EQ(links, (std::map<std::string, uint64_t>{{"dangling", (m_folder / "made").size()},
                                                    {"to_a", m_a.size()}}));
  for (const OpenMode mode : {kReader, kSoleWriter, kReplacer}) {
    EXPECT_EQ(File::Open(m_folder / "to_a", mode).Error(), kAccessDenied);
    EXPECT_EQ(File::Open(m_folder / "dangling", mode).Error(), kAccessDenied);
  }
  EXPECT_EQ(FileSize(m_folder / "to_a").Error(), kAccessDenied);
  // Where a host names its own file, the link leads where it meant.
  const Result<uint64_t> followed = FileSize(m_folder / "to_a", Links::kFollow);
  ASSERT_TRUE(followed);
  EXPECT_EQ(*followed, 4u);
  // Opening the dangling link with kReplacer would have made this file if the link had been
  // followed.
  EXPECT_FALSE(Exists(m_folder / "made"));
  EXPECT_EQ(ReadFile(m_a), "aaaa");
}

TEST_F(FileTest, RemovingATreeFollowsNoLink) {
  ASSERT_TRUE(CreateFolders(m_folder / "tree/x/y/"));
  WriteFile(m_folder / "tree/x/y/leaf", "");
  // Leads back to the folder that holds "a" and "b", so following it would delete them too.
  std::filesystem::create_symlink(m_folder.Path(), m_folder / "tree/x/up");
  std::filesystem::create_symlink(m_folder.Path(), m_folder / "link");

  EXPECT_TRUE(RemoveTree(m_folder / "tree"));
  // With a trailing slash, path lookup resolves the link to its folder; the link itself has to go
  // and the folder's contents stay.
  EXPECT_TRUE(RemoveTree(m_folder / "link/"));
  EXPECT_FALSE(Exists(m_folder / "tree"));
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("a", "b"));
}

}  // namespace
}  // namespace fv::platform
