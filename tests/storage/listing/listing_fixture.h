/*
 * Gives the listing tests short makers for file infos, a repair sink that records requests as
 * text, and two storage locations in a temporary folder. A test puts files on disk first, then
 * calls List, and then reads back with Held what the holder set knows.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/buffered_file.h"
#include "storage/listing/file_holder_set.h"
#include "storage/listing/file_text.h"
#include "storage/listing/repair_request.h"
#include "support/fake_platform.h"
#include "support/observed_hub.h"
#include "support/temp_folder.h"

namespace fv::test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using Seqs = std::vector<uint64_t>;

inline constexpr ChannelKey kChannel{7, 3, 1};

// Days are those of February 2017.
inline ZaFileInfo Dat(uint64_t seq, uint16_t day = 17, ChannelKey channel = kChannel) {
  return {0, ZaFileCategory::kDatLong, seq, {2017, 2, day, 10, 20, 30, 456}, channel};
}
inline ZaFileInfo Idx(uint64_t seq, uint16_t day = 17, ChannelKey channel = kChannel) {
  // The clock is midnight, so an idx file carries just its day, while a dat also has a time of
  // day.
  return {0, ZaFileCategory::kIdxLong, seq, {2017, 2, day, 0, 0, 0, 0}, channel};
}
inline ZaFileInfo Spare(uint64_t seq) { return {0, ZaFileCategory::kSpare64, seq, {}, {}}; }
inline ZaFileInfo ShortSpare(uint64_t seq) { return {0, ZaFileCategory::kSpare32, seq, {}, {}}; }

inline Seqs SeqsOf(const FileInfoArray& files) {
  Seqs seqs;
  for (const ZaFileInfo& file : files) seqs.push_back(file.seq);
  return seqs;
}

// Keeps each request as "idx 1 2 dat 10 11".
struct RecordedRepairs : RepairRequestSink {
  static std::string Text(const ZaRepairMsg& request) {
    std::string text = "idx";
    for (const auto& idx : request.idxFiles) text += " " + std::to_string(idx.seq);
    text += " dat";
    for (const auto& dat : request.datFiles) text += " " + std::to_string(dat.seq);
    return text;
  }

  // A refused request is not recorded, so `posted` holds accepted ones only.
  bool PostRepairMsg(ZaRepairMsg request) override {
    if (accepting) posted.push_back(Text(request));
    return accepting;
  }

  bool accepting = true;
  std::vector<std::string> posted;
};

// Two locations, and a holder set that has not listed them yet.
struct Locations {
  static constexpr uint64_t kHostServerId = 9;

  // The file has the full storage size but no content; tests patch headers into it through the
  // returned path.
  std::string Put(const ZaFileInfo& file, size_t location = 0, uint64_t size = kStorageFileSize) {
    const std::string path = PathText(roots[location], file);
    MakeSparseFile(path, size);
    return path;
  }

  bool StartListing() {
    return holders.Init(std::vector{MakeLocation(roots[0]), MakeLocation(roots[1])});
  }

  ListingProgress List() {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(StartListing());
    const ListingProgress progress = holders.AwaitListing();
    holders.SortAll();
    return progress;
  }

  FileInfoArray Held(FileKinds kinds, int location = 0) {
    FileInfoArray files;
    const auto worker = holders.Worker(location);
    worker->BeginFetch(kinds);
    while (const auto file = worker->FetchNext()) files.push_back(*file);
    return files;
  }

  // The order of these members matters: `roots` is built from `folder`, and `holders` from
  // `reports`. In reverse, `holders` is destroyed first, while the platform and the folder still
  // exist.
  TempFolder folder;
  std::vector<std::string> roots = {folder.Subfolder("a"), folder.Subfolder("b")};
  ObservedHub reports;
  FakePlatform platform;
  CZaFileHolderSet holders{reports.Hub(), kHostServerId};
};

}  // namespace fv::test
