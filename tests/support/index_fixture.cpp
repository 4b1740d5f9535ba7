/*
 * Sets up a started storage and makes test data for the index. MakeDat composes a dat in memory
 * from a recipe, and MakeSection turns one of its items into the message that a writer would post,
 * with tables cut from the dat's body. The two share running counters, so dat and section numbers
 * follow the order of the calls. The listing methods look at the files on disk.
 */
#include "support/index_fixture.h"

#include <algorithm>

#include "format/file_name.h"
#include "index/query/item_storage.h"

namespace fv::test {
namespace {

constexpr int kSparesPerLocation = 60;
constexpr int32_t kItemsPerChunk = 8;
constexpr int32_t kSectionMsForFourChunks = 1'000'000;

}  // namespace

IndexFixture::IndexFixture(ItemArrays itemArrays) {
  // Sparse spares to make the idx files from, so that a test allocates no real space.
  uint64_t spareSeq = 0;
  for (int i = 0; i < 2; ++i) {
    const int location = AddLocation(2 * kSparesPerLocation);
    for (int spare = 0; spare < kSparesPerLocation; ++spare) {
      // The numbers run on across locations: 0 to 59 in the first, 60 to 119 in the second.
      Place({.locationID = location, .category = ZaFileCategory::kSpare64, .seq = spareSeq++});
    }
  }
  AddChannel(kChannel.deviceId);
  AddChannel(kOtherChannel.deviceId);
  // Comes before Start, so that the storage already starts with the small chunks and the long
  // section time.
  if (itemArrays == ItemArrays::kTiny) {
    parameters.MinDurationInSection = kSectionMsForFourChunks;
    pools.itemChunkAllocator =
        CreateChunkAllocator(*pools.blockAllocator, kItemsPerChunk, parameters.MaxChunkAllocCount);
  }
  FV_CHECK(Start());
}

DatBuilder IndexFixture::MakeDat(const DatSpec& recipe) {
  const bool isLong = recipe.form == Form::kLong;
  DatBuilder dat({.locationID = recipe.location,
                  .category = isLong ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort,
                  .seq = m_nextDatSeq++,
                  .clock = recipe.start,
                  .chdef = {recipe.serverId, recipe.deviceId, 0}},
                 {kLocalServerId, recipe.serverId, MakeServerBlocks(kLocalServerId),
                  MakeServerBlocks(recipe.serverId)});
  for (int i = 0; i < recipe.sections; ++i) {
    // With the default spacing, four sections start at 0, 10, 20 and 30 s and ask for 1, 2, 3 and
    // 1 frames per I-block, so neighbours differ.
    dat.AddSection({.startOffsetMs = i * recipe.spacingMs,
                    .iblocks = 2,
                    .framesPerIBlock = 1 + i % 3,
                    .stepMs = recipe.stepMs});
  }
  return dat;
}

WrittenSection IndexFixture::MakeSection(const DatBuilder& dat, size_t index) {
  const ZaFileInfo& file = dat.Dat();
  const FILE_TAIL_ITEM& item = dat.Items().at(index);
  // The number counts the channel's sections over all its dats, from 0, and is independent of
  // `index`. Both tables are borrowed from the pool and show up in LentTables while they are out.
  WrittenSection section{{.sectionNumber = m_sectionNumbers[file.chdef]++,
                          .indexInDat = static_cast<uint32_t>(index),
                          .locationIndex = file.locationID,
                          .datClock = file.clock,
                          .extended = static_cast<uint32_t>(item.extended),
                          .codec = item.codec,
                          .flags = item.flags,
                          .status = item.status,
                          .seq = file.seq,
                          .start_clock = item.start_clock,
                          .channel = file.chdef,
                          .channelWord = item.channelWord,
                          .cameraNameChanged = item.cameraNameChanged,
                          .iblock_count = static_cast<uint32_t>(item.iblock_count),
                          .duration = item.duration,
                          .frame_count = static_cast<uint32_t>(item.frame_count),
                          .recordPos = item.record_pos,
                          .iblockPos = item.iblock_pos,
                          .indexPos = item.iblock_info_pos,
                          .trailerPos = item.trailer_pos},
                         pools.largeArrayPool->Get(),
                         pools.largeArrayPool->Get()};

  // In a dat each table stands between two 16-byte markers.
  const ByteView block = ByteView(dat.Body()).subspan(item.iblock_info_pos);
  const size_t iblocks = item.iblock_count;
  // Entries are 16 bytes, and the I-block table has one more than there are I-blocks. For two
  // I-blocks it fills bytes 16 to 63; its end marker and the next table's start marker follow, and
  // the frame table begins at 96.
  FV_CHECK(section.iblockTable->Append(block.subspan(16, (iblocks + 1) * 16)));
  FV_CHECK(section.frameTable->Append(block.subspan((iblocks + 4) * 16, item.frame_count * 16)));
  return section;
}

std::unique_ptr<CZaFileHolderSet> IndexFixture::ListFiles() {
  auto listed = std::make_unique<CZaFileHolderSet>(hub, kLocalServerId);
  FV_CHECK(listed->Init(locations));
  // Sorting has to wait until the listing has ended without a failure.
  FV_CHECK(!listed->AwaitListing().failure);
  listed->SortAll();
  return listed;
}

std::vector<ZaFileInfo> IndexFixture::IdxFilesOnDisk() const {
  std::vector<ZaFileInfo> files;
  for (const int location : {0, 1}) {
    for (const std::string& name : FileNames(Root(location), ".i")) {
      // A name that does not parse throws here, so a malformed idx file cannot go unnoticed.
      files.push_back(ZaParseFileName(name, location, kLocalServerId).value());
    }
  }
  std::ranges::sort(files, {}, &ZaFileInfo::seq);
  return files;
}

}  // namespace fv::test
