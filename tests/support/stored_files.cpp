#include "support/stored_files.h"

#include <algorithm>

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
      if (file.chdef == channel) files.push_back(file);
    }
  }
  std::ranges::sort(files, {}, &ZaFileInfo::seq);
  return files;
}

}  // namespace fv::test
