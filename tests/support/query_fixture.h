// A query engine over an index that is a plain list, so that a test decides what is recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/event.h"
#include "index/query/idx_item_array.h"
#include "index/query/query_dispatcher.h"
#include "index/query/query_index.h"
#include "index/query/query_pool.h"
#include "index/query/read_file_cache.h"
#include "index/query/recording_state.h"
#include "support/dat_builder.h"
#include "support/host_fixture.h"
#include "support/temp_folder.h"

namespace fv::test {

// Keeps its first and last dat resident and loads two dats at a time, so that a walk over a few
// dats passes through every array of the cursor.
class ListIndex final : public IQueryIndex {
 public:
  struct Section {
    IdxItem item;
    IdxItemHead head;
    std::vector<uint8_t> iblockTable;
    std::vector<uint8_t> frameTable;
  };

  ListIndex(const ItemStorage& storage, const ChannelKey& channel, std::string root);

  // Lists the dat's sections and writes its file, whose path is returned.
  std::string AddDat(const DatBuilder& dat);
  // Lists one more section, of a dat that has no file.
  void AddSection(uint64_t datId, const _ZATIME& start, uint32_t durationMs = 60'000);
  void RemoveDat(uint64_t datId);

  int32_t GetLocationCount() const override { return 2; }
  std::optional<std::string> GetLocationPath(int32_t) const override { return m_root; }
  bool BuildCache(uint64_t datId, Direction direction, CacheUse, CIdxItemArray& dest,
                  ZaFileInfo*) override;
  const CIdxItemArray* GetOldestItems() const override { return &m_oldest; }
  const CIdxItemArray* GetNewestItems() const override { return &m_newest; }
  std::optional<DatIdRange> GetOldestNewestDatId() override;
  std::optional<Form> GetFileVersion(uint64_t) override { return std::nullopt; }
  std::optional<DatSelection> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) override;
  bool ReadSectionInfo(const IdxItem& item, IdxItemHead& head, CZa4DwordArray* iblockTable,
                       CZa4DwordArray* frameTable, ZaFileInfo*) override;
  bool HasRecord(const _ZATIME&, const _ZATIME&) override { return false; }

  std::map<uint64_t, std::vector<Section>> dats;
  bool readsFail = false;

 private:
  void RefreshResident();

  const std::string m_root;
  CIdxItemArray m_oldest;
  CIdxItemArray m_newest;
};

// A controller with no work but queries.
class ListController final : public IQueryController {
 public:
  ~ListController() { Stop(); }

  void Start(HostFixture& host, const std::string& root, QueryDispatcher::Mode mode);
  void Stop();

  bool Execute(IdxQueryMsg& msg) override;
  void OnQueryQueued() override { m_wake.Set(); }

  std::map<ChannelKey, ListIndex> indexes;
  QueryDispatcher queries{*this};

 private:
  std::mutex m_mutex;
  std::optional<CZaReadFileCache> m_readCache;
  Event m_wake;
  std::jthread m_thread;
};

struct FakeRecordingState final : IRecordingState {
  std::optional<uint64_t> OpenDatSeq(const ChannelKey&) override { return openDat; }
  std::optional<DatDescription> DescribeOpenDat(const ChannelKey&, uint64_t datSeq) override {
    return datSeq == openDat ? std::optional(description) : std::nullopt;
  }
  std::optional<uint64_t> PreviousDatSeq(const ChannelKey&, uint64_t) override {
    return previousDat;
  }
  std::optional<_ZATIME> Horizon(const ChannelKey&) override { return horizon; }

  std::optional<uint64_t> openDat;
  std::optional<uint64_t> previousDat;
  std::optional<_ZATIME> horizon;
  DatDescription description;
};

// The main source runs on a thread, the autarky source on the caller's; the third is stopped.
struct QueryFixture : HostFixture {
  static constexpr ChannelKey kChannel{7, 3, 1};

  QueryFixture();

  ListIndex& Index(const ChannelKey& channel = kChannel, IndexSource source = kSourceMain);
  CZaQuery& Open(const ChannelKey& channel = kChannel, IndexSource source = kSourceMain);

  TempFolder folder;
  const ItemStorage storage = ItemStorage::For(hub, parameters, pools);
  FakeRecordingState recording;
  ListController main;
  ListController autarky;
  ListController constellation;
  CZaQueryPool queryPool{
      {hub, pools, storage, recording, main.queries, autarky.queries, constellation.queries}};
};

// That time of day on the day of SampleDat.
constexpr _ZATIME TimeOfDay(uint16_t hour, uint16_t minute, uint16_t second = 0) {
  return {2017, 2, 17, hour, minute, second, 0};
}

}  // namespace fv::test
