#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/listing/file_holder_set.h"
#include "storage/listing/repair_request.h"
#include "storage/recycling/recycle_ctrl.h"
#include "support/fake_platform.h"
#include "support/host_fixture.h"
#include "support/temp_folder.h"

namespace fv::test {

// Keeps what storage tells the index and repair. Thread-safe.
class PeerRecorder final : public DatRemovalSink, public RepairRequestSink {
 public:
  Result PostDatRemoval(const DatRemoval& removal) override;
  bool PostRepairMsg(ZaRepairMsg request) override;

  std::vector<DatRemoval> Removals() const;
  std::vector<uint64_t> RemovedSeqs() const;
  std::vector<ZaRepairMsg> Repairs() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<DatRemoval> m_removals;
  std::vector<ZaRepairMsg> m_repairs;
};

// A real recycle control on temporary locations:
//   StorageFixture storage;
//   storage.AddLocation();
//   const ChannelKey channel = storage.AddChannel(1);
//   ASSERT_TRUE(storage.Start());
// To connect a real index or repair, set it in `peers` before Start, and stop `recycle` before it
// is destroyed.
struct StorageFixture : HostFixture {
  // A new folder on a volume of its own that has room for so many files. Returns its index.
  int AddLocation(int roomInFiles = 64, uint32_t groupId = 0);

  // Configures stream 0 of a device of the local server for recording.
  ChannelKey AddChannel(int32_t deviceId, uint32_t groupId = 0, int32_t sizeLimitMb = 0,
                        int32_t timeSpanLimitHours = 0);

  // Lists the locations into `holders` and starts `recycle`, as a set-up does. May be repeated.
  [[nodiscard]] bool Start();

  std::string Root(int location = 0) const;
  std::string PathOf(const ZaFileInfo& file) const;

  // Puts a sparse file of zeros where the record says, for the next Start to find.
  void Place(const ZaFileInfo& file) const;

  // The numbers of the location's files that end in ".d", ".i" or ".t", ascending.
  std::vector<uint64_t> SeqsOnDisk(std::string_view extension, int location = 0) const;

  TempFolder folder;
  FakePlatform platform;

  std::vector<ZaLocationInfo> locations;
  std::vector<channel_info> channels;
  std::vector<time_span_limit> limits;
  bool useRecord = true;

  PeerRecorder told;
  RecyclePeers peers{.index = &told, .repair = &told};
  std::unique_ptr<CZaFileHolderSet> holders;  // null in Constellation mode
  CRecycleCtrl recycle{{hub, parameters, pools, callbacks, registry, aliases}};
};

}  // namespace fv::test
