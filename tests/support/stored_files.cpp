/*
 * These helpers fill a volume and then check what the recorder left on it. StoredFiles reads the
 * file names in each location's folder, and ExpectIdxFilesInDayOrder draws its checks from that
 * list. CountInLog is apart from both and works on plain text.
 */
#include "support/stored_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "format/file_name.h"
#include "foundation/bytes.h"
#include "support/fake_platform.h"

namespace fv::test {

void CrowdVolume(Recorder& recorder, FakePlatform& platform,
                 std::initializer_list<ChannelKey> channels, uint64_t files) {
  recorder.channels.clear();
  for (const ChannelKey& channel : channels) recorder.AddChannel(channel);
  platform.SetVolumeSize(recorder.Root(), files * GetFramevaultFileSize() + 3 * kMiB);
}

std::vector<ZaFileInfo> StoredFiles(const Recorder& recorder, const ChannelKey& channel,
                                    std::string_view suffix) {
  std::vector<ZaFileInfo> files;
  for (int location = 0; location < std::ssize(recorder.locations); ++location) {
    for (const std::string& name : FileNames(recorder.Root(location), suffix)) {
      const ZaFileInfo file = ZaParseFileName(name, location, kLocalServerId).value();
      // `file` also carries the location's index, so a caller can get its folder from
      // Root(file.locationID).
      if (file.chdef == channel) files.push_back(file);
    }
  }
  std::ranges::sort(files, {}, &ZaFileInfo::seq);
  return files;
}

size_t CountInLog(const std::string& log, std::string_view text) {
  size_t count = 0;
  // The search goes on one character after a hit, so overlapping hits count: "aa" stands twice in
  // "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

void ExpectIdxFilesInDayOrder(Recorder& recorder, const ChannelKey& channel, size_t days) {
  const std::vector<ZaFileInfo> idxFiles = StoredFiles(recorder, channel, ".i");
  std::set<uint64_t> seqs;
  for (const ZaFileInfo& idx : idxFiles) seqs.insert(idx.seq);
  EXPECT_EQ(seqs.size(), idxFiles.size()) << "two idx files with one number";
  EXPECT_EQ(idxFiles.size(), days) << recorder.LogText();
  // The list is already sorted by number, so clocks that never fall here mean that numbers and
  // days agree.
  EXPECT_TRUE(std::ranges::is_sorted(idxFiles, {}, [](const ZaFileInfo& idx) {
    return ZaTimeToUNIXEpoch(idx.clock);
  })) << "idx files out of day order";
}

}  // namespace fv::test
