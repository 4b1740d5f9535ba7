/*
 * Sets up recycle control over temporary folders on simulated volumes and records what it tells
 * its peers. Locations and channels are gathered first; `Start` then lists the files on disk and
 * hands the listing to `recycle`. `Place` puts files there for the listing to find, and
 * `SeqsOnDisk` shows which are left.
 */
#include "support/storage_fixture.h"

#include <algorithm>
#include <utility>

#include "format/file_name.h"

namespace fv::test {

DatRemovalSink::Result PeerRecorder::PostDatRemoval(const DatRemoval& removal) {
  const std::lock_guard lock(m_mutex);
  m_removals.push_back(removal);
  return Result::kPosted;
}

bool PeerRecorder::PostRepairMsg(ZaRepairMsg request) {
  const std::lock_guard lock(m_mutex);
  m_repairs.push_back(std::move(request));
  return true;
}

std::vector<DatRemoval> PeerRecorder::Removals() const {
  const std::lock_guard lock(m_mutex);
  return m_removals;
}

// Goes through `Removals`, which takes the lock and returns a copy; locking here as well would
// deadlock.
std::vector<uint64_t> PeerRecorder::RemovedSeqs() const {
  std::vector<uint64_t> seqs;
  for (const DatRemoval& removal : Removals()) seqs.push_back(removal.dat.seq);
  return seqs;
}

std::vector<ZaRepairMsg> PeerRecorder::Repairs() const {
  const std::lock_guard lock(m_mutex);
  return m_repairs;
}

int StorageFixture::AddLocation(int roomInFiles, uint32_t groupId) {
  const int index = static_cast<int>(locations.size());
  const std::string root = folder.Subfolder("location" + std::to_string(index));
  locations.push_back(MakeLocation(root, groupId, /*recycleCondition=*/1));
  // One percent stays free, and half a file is slack for the small files.
  const uint64_t usable =
      static_cast<uint64_t>(roomInFiles) * kStorageFileSize + kStorageFileSize / 2;
  // Scaling by 100/99 makes up for the reserved percent. For 2 files, 2.5 file sizes are usable
  // and the volume has about 2.525.
  platform.SetVolumeSize(root, usable * 100 / 99);
  return index;
}

ChannelKey StorageFixture::AddChannel(int32_t deviceId, uint32_t groupId, int32_t sizeLimitMb,
                                      int32_t timeSpanLimitHours) {
  channels.push_back({groupId, 0, {kLocalServerId, deviceId, 0}, sizeLimitMb, timeSpanLimitHours});
  return channels.back().channel;
}

// `recycle` must stop before the holders are replaced, since it was given a bare pointer to the
// old set. Listing has to finish without failure and be sorted before it is handed over. With no
// stored sequence state, a default one is used.
bool StorageFixture::Start() {
  recycle.Stop();
  hub.SetLocations(locations);
  holders.reset();
  if (!parameters.ConstellationMode()) {
    holders = std::make_unique<CZaFileHolderSet>(hub, kLocalServerId);
    if (!holders->Init(locations) || holders->AwaitListing().failure) return false;
    holders->SortAll();
  }
  recycle.Connect(peers);
  return recycle.Start({locations, channels, limits, useRecord}, holders.get(),
                       callbacks.LoadSeqState().value_or(SeqState()));
}

std::string StorageFixture::Root(int location) const {
  return RootPath(locations.at(static_cast<size_t>(location)));
}

std::string StorageFixture::PathOf(const ZaFileInfo& file) const {
  return ZaBuildFilePath(Root(file.locationID), file).value();
}

// `locationID` selects the folder, so that location must have been added already.
void StorageFixture::Place(const ZaFileInfo& file) const {
  MakeSparseFile(PathOf(file), kStorageFileSize);
}

std::vector<uint64_t> StorageFixture::SeqsOnDisk(std::string_view extension, int location) const {
  std::vector<uint64_t> seqs;
  for (const std::string& name : FileNames(Root(location), extension)) {
    seqs.push_back(ZaParseFileName(name, location, kLocalServerId).value().seq);
  }
  // Sorted by number, so a test can compare the result without regard to the order in which the
  // folder lists its names.
  std::ranges::sort(seqs);
  return seqs;
}

}  // namespace fv::test
