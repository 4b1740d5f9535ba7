#include "index/query/query.h"

#include <algorithm>
#include <optional>

#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/time.h"
#include "index/query/idx_query_msg.h"
#include "index/query/query_exec.h"
#include "index/query/reports.h"

using namespace fv;

namespace {

constexpr size_t kTableRowBytes = sizeof(IBlockTableRow);

// A buffer comes with room for at least one element, or is absent and has none.
std::optional<MutableByteView> OptionalBuffer(void* buffer, int32_t capacity,
                                              size_t elementBytes = 1) {
  if ((buffer != nullptr) != (capacity > 0)) return std::nullopt;
  return std::span(static_cast<uint8_t*>(buffer),
                   static_cast<size_t>(std::max(capacity, 0)) * elementBytes);
}

// An absent buffer is fine whatever its capacity; a given one must hold `minBytes`.
std::optional<MutableByteView> TailBuffer(void* buffer, int32_t capacity, int32_t minBytes) {
  if (buffer == nullptr) return MutableByteView();
  return capacity >= minBytes ? OptionalBuffer(buffer, capacity) : std::nullopt;
}

SectionKey MakeKey(uint64_t datId, uint32_t sectionIndex) {
  return {datId, static_cast<int32_t>(sectionIndex)};
}

DatAddress MakeAddress(uint64_t datId, uint64_t datSeq, uint32_t locationIndex) {
  return {datId, datSeq, static_cast<int32_t>(locationIndex)};
}

}  // namespace

CZaQuery::CZaQuery(const QueryEnvironment& environment) : m_environment(environment) {}

CZaQuery::~CZaQuery() { Close(); }

bool CZaQuery::Open(const ChannelKey& channel, uint32_t source) {
  const auto lock = LockWhenIdle();
  m_exec.reset();
  if (source > kSourceConstellation) return false;
  m_channel = channel;
  m_source = static_cast<IndexSource>(source);
  m_exec =
      Guarded([&] { return std::make_unique<CZaQueryExec>(m_environment, m_channel, m_source); });
  return m_exec != nullptr;
}

void CZaQuery::Close() {
  const auto lock = LockWhenIdle();
  m_exec.reset();
}

ChannelKey CZaQuery::Channel() const {
  std::lock_guard lock(m_mutex);
  return m_channel;
}

IndexSource CZaQuery::Source() const {
  std::lock_guard lock(m_mutex);
  return m_source;
}

int CZaQuery::BrowseItems(const _ZATIME* begin, const _ZATIME* end, uint32_t stopBeforeOpenDat,
                          uint64_t* firstDatId, uint64_t* lastDatId, OverviewRecord* rows,
                          int32_t capacity, uint32_t* found, uint32_t* written) {
  if (begin == nullptr || end == nullptr) return 0;
  if (*begin > *end) {
    m_environment.hub.Notify(Here(kQueryFileId), "%s [%s] [%s]", ToString(Channel()).c_str(),
                             ToString(*begin).c_str(), ToString(*end).c_str());
    return 0;
  }
  if (rows == nullptr || capacity < 1) return 0;
  return Submit(BrowseItemsRequest{.begin = *begin,
                                   .end = *end,
                                   .stopBeforeOpenDat = stopBeforeOpenDat != 0,
                                   .rows = {rows, static_cast<size_t>(capacity)},
                                   .firstDatId = firstDatId,
                                   .lastDatId = lastDatId,
                                   .found = found,
                                   .written = written});
}

int CZaQuery::ListItems(uint64_t datId, uint32_t sectionIndex, uint32_t reverse, uint32_t exclusive,
                        uint32_t stopBeforeOpenDat, OverviewRecord* rows, int32_t capacity,
                        uint32_t* count) {
  if (rows == nullptr || capacity < 1) return 0;
  return Submit(
      ListItemsRequest{.from = MakeKey(datId, sectionIndex),
                       .direction = reverse != 0 ? Direction::kBackward : Direction::kForward,
                       .exclusive = exclusive != 0,
                       .stopBeforeOpenDat = stopBeforeOpenDat != 0,
                       .rows = {rows, static_cast<size_t>(capacity)},
                       .count = count});
}

int CZaQuery::ReadItemTables(uint64_t datId, uint32_t sectionIndex, int32_t maxSections,
                             SectionInfoRow* rows, uint32_t* rowCount, void* iblockTable,
                             int32_t iblockCapacity, uint32_t* iblockTotal, uint32_t* iblockWritten,
                             void* frameTable, int32_t frameCapacity, uint32_t* frameTotal,
                             uint32_t* frameWritten) {
  const auto iblocks = OptionalBuffer(iblockTable, iblockCapacity, kTableRowBytes);
  const auto frames = OptionalBuffer(frameTable, frameCapacity, kTableRowBytes);
  if (maxSections < 1 || rows == nullptr || rowCount == nullptr || !iblocks || !frames) return 0;
  return Submit(ReadItemTablesRequest{.from = MakeKey(datId, sectionIndex),
                                      .rows = {rows, static_cast<size_t>(maxSections)},
                                      .rowCount = rowCount,
                                      .iblocks = {*iblocks, iblockTotal, iblockWritten},
                                      .frames = {*frames, frameTotal, frameWritten}});
}

int CZaQuery::SeekNewest(uint64_t* datId, uint32_t* lastSectionIndex, uint32_t* lastIBlockIndex) {
  return Submit(SeekNewestRequest{datId, lastSectionIndex, lastIBlockIndex});
}

int CZaQuery::ReadFrameAt(uint32_t exactSize, uint64_t datId, uint32_t sectionIndex,
                          int32_t iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                          void* buffer, int32_t capacity, uint32_t* bytesRead,
                          uint32_t* payloadSize) {
  const auto bytes = OptionalBuffer(buffer, capacity);
  if (time == nullptr || !bytes) return 0;
  return Submit(
      ReadFrameAtRequest{MakeKey(datId, sectionIndex),
                         iblockIndex,
                         {exactSize != 0, *bytes, time, tag, codec, bytesRead, payloadSize}});
}

int CZaQuery::ReadPrevFrame(uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                            int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                            void* buffer, int32_t capacity, uint32_t* bytesRead,
                            uint32_t* payloadSize) {
  return Step({Direction::kBackward,
               datId,
               sectionIndex,
               iblockIndex,
               {exactSize != 0, {}, time, tag, codec, bytesRead, payloadSize}},
              buffer, capacity);
}

int CZaQuery::ReadNextFrame(uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                            int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                            void* buffer, int32_t capacity, uint32_t* bytesRead,
                            uint32_t* payloadSize) {
  return Step({Direction::kForward,
               datId,
               sectionIndex,
               iblockIndex,
               {exactSize != 0, {}, time, tag, codec, bytesRead, payloadSize}},
              buffer, capacity);
}

int CZaQuery::ReadData(uint64_t datId, uint64_t datSeq, uint32_t locationIndex, uint32_t offset,
                       uint32_t size, void* buffer, uint32_t* bytesRead, uint32_t* bytesToEnd) {
  if (buffer == nullptr || bytesRead == nullptr || bytesToEnd == nullptr) return 0;
  return Submit(ReadDataRequest{MakeAddress(datId, datSeq, locationIndex), offset, size,
                                static_cast<uint8_t*>(buffer), bytesRead, bytesToEnd});
}

int CZaQuery::GetDatFilePath(uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
                             ZaChar* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 1) return 0;
  const GetDatFilePathRequest request{MakeAddress(datId, datSeq, locationIndex),
                                      {buffer, static_cast<size_t>(capacity)}};
  return Source() == kSourceConstellation ? GetStoredDatName(request) : Submit(request);
}

int CZaQuery::ReadDatTail(uint64_t datId, uint64_t datSeq, uint32_t locationIndex, void* serverInfo,
                          int32_t serverInfoCapacity, void* serverIdentity,
                          int32_t serverIdentityCapacity, void* fileRecord,
                          int32_t fileRecordCapacity) {
  const auto info = TailBuffer(serverInfo, serverInfoCapacity, kServerInfoSize);
  const auto identity = TailBuffer(serverIdentity, serverIdentityCapacity, kServerIdentitySize);
  const auto record = TailBuffer(fileRecord, fileRecordCapacity, sizeof(CameraName));
  if (!info || !identity || !record) return 0;
  return Submit(
      ReadDatTailRequest{MakeAddress(datId, datSeq, locationIndex), *info, *identity, *record});
}

int CZaQuery::Submit(const QueryRequest& request) { return IdxQueryMsg(*this, request).Wait(); }

int CZaQuery::Step(StepFrameRequest request, void* buffer, int32_t capacity) {
  const auto bytes = OptionalBuffer(buffer, capacity);
  if (!bytes) return 0;
  request.output.buffer = *bytes;
  return Submit(request);
}

// A dat of the remote store has no local path, and its name needs no index.
int CZaQuery::GetStoredDatName(const GetDatFilePathRequest& request) const {
  std::lock_guard lock(m_mutex);
  if (!m_exec) return 0;
  const DatAddress& dat = request.dat;
  const ZaFileInfo file = {dat.locationIndex, ZaFileCategory::kDatLong, dat.datSeq,
                           ZaTimeFromUNIXEpoch(static_cast<int64_t>(dat.datId)), m_channel};
  const auto name = ZaBuildFileName(file);
  return name && CopyToHost(*name, request.buffer.data(), static_cast<int>(request.buffer.size()));
}

std::unique_lock<std::mutex> CZaQuery::LockWhenIdle() {
  std::unique_lock lock(m_mutex);
  m_answered.wait(lock, [this] { return m_inFlight == 0; });
  return lock;
}

QueryDispatcher& CZaQuery::DispatcherLocked() const {
  if (m_source == kSourceMain) return m_environment.main;
  return m_source == kSourceAutarky ? m_environment.autarky : m_environment.constellation;
}
