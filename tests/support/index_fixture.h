#pragma once

#include <map>
#include <vector>

#include "index/main/idx_file_pool.h"
#include "index/main/index_services.h"
#include "recording/sinks.h"
#include "support/dat_builder.h"
#include "support/storage_fixture.h"

namespace fv::test {

// A time in March 2024.
constexpr _ZATIME March(uint16_t day, uint16_t hour = 0, uint16_t minute = 0, uint16_t second = 0,
                        uint16_t ms = 0) {
  return {2024, 3, day, hour, minute, second, ms};
}

struct DatSpec {
  _ZATIME start = March(1, 10);
  int sections = 2;
  int location = 0;
  int32_t deviceId = 1;
  uint64_t serverId = kLocalServerId;
  Form form = Form::kLong;
  uint32_t spacingMs = 10'000;
  uint32_t stepMs = 40;  // between frames; a section's first I-block has two
};

// A started storage with two locations and two channels, and the sections a writer would post.
class IndexFixture : public StorageFixture {
 public:
  static constexpr ChannelKey kChannel{kLocalServerId, 1, 0};
  static constexpr ChannelKey kOtherChannel{kLocalServerId, 2, 0};

  // Tiny item arrays hold 32 items in chunks of 8, so that a short history overflows them.
  enum class ItemArrays { kTiny, kDefault };

  explicit IndexFixture(ItemArrays itemArrays = ItemArrays::kTiny);

  IndexServices Services() {
    return {hub, parameters, pools, idxFiles, callbacks, registry, aliases, memory, recycle};
  }

  // Takes the next dat number. Nothing is written.
  DatBuilder MakeDat(const DatSpec& recipe);
  // Takes the channel's next section number.
  WrittenSection MakeSection(const DatBuilder& dat, size_t index);
  // As at a new start of the service.
  void RestartSectionNumbers() { m_sectionNumbers.clear(); }

  // Lists what is on disk now, without asking whether the idx files have their dats.
  std::unique_ptr<CZaFileHolderSet> ListFiles();
  // Of both locations, oldest first.
  std::vector<ZaFileInfo> IdxFilesOnDisk() const;

  size_t LentTables() const { return pools.largeArrayPool->Used(); }

  CZaIdxFilePool idxFiles;

 private:
  uint64_t m_nextDatSeq = 0;
  std::map<ChannelKey, uint32_t> m_sectionNumbers;
};

}  // namespace fv::test
