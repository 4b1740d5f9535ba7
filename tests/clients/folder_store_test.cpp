/*
 * Tests the folder-backed file store on real files in a temporary folder. The fixture puts an old
 * stored file and a ten-byte local file there, and Move runs a whole upload from opening to
 * closing. The tests then look at the folder's names and contents to see what an upload, a failure
 * or a crash leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framevault/clients.h"
#include "support/temp_folder.h"

namespace fv {
namespace {

using namespace test;
using ::testing::ElementsAre;

class FolderStoreTest : public ::testing::Test {
 protected:
  FolderStoreTest() {
    WriteFile(m_stored, "old");
    WriteFile(m_local, "0123456789");
  }

  bool Move(const std::string& localPath, const std::string& storePath) {
    FV_StoreFile* file = m_store->copen_write(storePath.c_str());
    const bool moved = file != nullptr && m_store->cwrite_b(file, localPath.c_str());
    // Closes on failure too, even when opening gave null.
    m_store->cclose(file);
    return moved;
  }

  // Declared first, since the two paths below are built from it.
  TempFolder m_folder;
  const std::string m_local = m_folder / "local";
  const std::string m_stored = m_folder / "stored";
  const std::unique_ptr<IFileStore> m_store = framevault::MakeFolderStore();
};

TEST_F(FolderStoreTest, UploadReplacesAndIsReadBackWholeOrByRange) {
  ASSERT_TRUE(Move(m_local, m_stored));
  // The upload takes the local file away, so only the stored one remains.
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("stored"));
  EXPECT_TRUE(m_store->cfetch(m_stored.c_str(), m_local.c_str()));
  EXPECT_EQ(ReadFile(m_local), "0123456789");

  FV_StoreFile* file = m_store->copen_read(m_stored.c_str());
  // Three bytes from position 7 reach exactly the end of the ten; four would pass it and must
  // fail.
  EXPECT_TRUE(m_store->cread(file, 7, 3, m_local.c_str()));
  EXPECT_EQ(ReadFile(m_local), "789");
  EXPECT_FALSE(m_store->cread(file, 7, 4, m_local.c_str()));
  m_store->cclose(file);
  EXPECT_EQ(m_store->copen_read((m_folder / "missing").c_str()), nullptr);
}

TEST_F(FolderStoreTest, FailedUploadKeepsBothFiles) {
  // In turn: the target's folder is missing, the target is itself a folder, the source is missing,
  // and source and target are the same file.
  EXPECT_FALSE(Move(m_local, m_folder / "unmounted/stored"));
  EXPECT_FALSE(Move(m_local, m_folder.Subfolder("taken")));
  EXPECT_FALSE(Move(m_folder / "missing", m_stored));
  EXPECT_FALSE(Move(m_local, m_local));
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("local", "stored"));
  EXPECT_EQ(ReadFile(m_stored), "old");
  EXPECT_EQ(ReadFile(m_local), "0123456789");
}

TEST_F(FolderStoreTest, WritingInAFolderRemovesWhatACrashLeftHalfWritten) {
  WriteFile(m_folder / "stored.part", "left by a crash");
  WriteFile(m_folder / "other.part", "left by a crash");
  // Kept open during the upload below, so its part file must survive while the two abandoned ones
  // go.
  FV_StoreFile* writing = m_store->copen_write((m_folder / "busy").c_str());
  WriteFile(m_folder / "busy.part", "being written");

  ASSERT_TRUE(Move(m_local, m_stored));
  EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("busy.part", "stored"));
  EXPECT_EQ(ReadFile(m_stored), "0123456789");
  m_store->cclose(writing);
}

}  // namespace
}  // namespace fv
