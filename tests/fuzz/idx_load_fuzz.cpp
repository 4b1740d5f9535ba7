// Loads an idx file and does to it all that the index ever does. The input is XORed over a sound
// file, so that a small change gets past the first checks.

#include <algorithm>
#include <vector>

#include "format/file_name.h"
#include "index/main/channel_index.h"
#include "index/main/idx_file_pool.h"
#include "index/main/index_environment.h"
#include "storage/recycling/recycle_ctrl.h"
#include "support/dat_builder.h"
#include "support/host_fixture.h"

namespace fv::test {
namespace {

constexpr ChannelKey kChannel{kLocalServerId, 1, 0};
constexpr ZaFileInfo kIdx{0, ZaFileCategory::kIdxLong, 1, {2024, 3, 1, 0, 0, 0, 0}, kChannel};
constexpr uint64_t kDatCount = 4;
constexpr uint32_t kSectionSpacingMs = 200'000;

// Dats of two sections, some sharing a slot and some straddling two.
std::vector<uint8_t> SoundFile() {
  IdxFileHeader header;
  header.Init(Form::kLong, kIdx.seq, kIdx.clock, kChannel, {});
  IdxQuarterArray quarters;
  std::vector<uint8_t> bytes(IdxItemsPos(Form::kLong));
  for (uint32_t seq = 0; seq < kDatCount; ++seq) {
    const _ZATIME clock = kIdx.clock + 2 * seq * kSectionSpacingMs;
    DatBuilder dat({0, ZaFileCategory::kDatLong, seq, clock, kChannel});
    for (int32_t index = 0; index < 2; ++index) {
      dat.AddSection(
          {.startOffsetMs = index * kSectionSpacingMs, .iblocks = 1, .framesPerIBlock = 1});
      const IdxItemHead head =
          MakeIdxItemHead(header.latestItemSize, index, clock, dat.Items().back());
      const size_t position = bytes.size();
      FV_CHECK(quarters.AddItem(head.section.start_clock, seq, position));
      FV_CHECK(header.AddDatSeq(head.csize, seq));
      bytes.resize(position + head.csize);
      std::ranges::copy(AsBytes(head), &bytes[position]);
    }
  }
  header.spacePos = bytes.size();
  std::ranges::copy(AsBytes(header), bytes.begin());
  std::ranges::copy(AsBytes(quarters), &bytes[sizeof(header)]);
  return bytes;
}

// The recycle control is not started, so it never takes the file away.
struct Bench : HostFixture {
  Bench() {
    hub.Log(0)->SetMinLevel(LogLevel::kOff);
    MakeSparseFile(path, kStorageFileSize);
  }

  TempFolder folder;
  const std::string path = ZaBuildFilePath(folder.Path(), kIdx).value();
  const ZaLocationInfo location = MakeLocation(folder.Path());
  const std::vector<uint8_t> sound = SoundFile();
  CZaIdxFilePool idxFiles;
  CRecycleCtrl recycle{{hub, parameters, pools, callbacks, registry, aliases}};
  IndexEnvironment environment{
      {hub, parameters, pools, idxFiles, callbacks, registry, aliases, memory, recycle},
      {&location, 1},
      nullptr};
};

// True when the file could be read from end to end.
bool Exercise(Bench& bench) {
  CChannelIndex index(bench.environment, kChannel);
  if (index.Files().AddIdxFileFromDisk(kIdx) != Admission::kAdded || !index.LoadOldest()) {
    return false;
  }
  ChannelKeyList keys;
  bool changed = false;
  FV_CHECK(index.Check(keys, changed) && changed);
  FV_CHECK(index.HasRecord(kIdx.clock, kIdx.clock + 24 * 3'600'000));

  const DatIdRange dats = index.GetOldestNewestDatId().value();
  CIdxItemArray items(bench.environment.itemStorage, kChannel);
  const bool loaded =
      index.BuildCache(dats.last, Direction::kBackward, CacheUse::kBypass, items, nullptr);
  const auto table = bench.pools.largeArrayPool->Get();
  for (int32_t i = 0; i < items.Count(); ++i) {
    IdxItemHead head;
    static_cast<void>(
        index.ReadSectionInfo(items.ItemAt(i), head, table.get(), table.get(), nullptr));
  }
  for (const uint64_t seq : {dats.first, dats.last}) {
    static_cast<void>(index.UpdateItems({.dat = {.seq = seq, .chdef = kChannel}}));
  }
  return loaded;
}

}  // namespace
}  // namespace fv::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fv::test::Bench bench;
  std::vector<uint8_t> bytes = bench.sound;

  // The first two bytes say where the change begins.
  const size_t start = fv::ReadRecord<uint16_t>({data, size}).value_or(0);
  for (size_t i = sizeof(uint16_t); i < size; ++i) bytes[(start + i) % bytes.size()] ^= data[i];
  fv::test::PatchFile(bench.path, 0, bytes);
  FV_CHECK(fv::test::Exercise(bench) || bytes != bench.sound);
  return 0;
}
