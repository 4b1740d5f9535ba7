// IFramevault: the queries.

#include "library/framevault_imp.h"

namespace fv {

CZaQuery* FramevaultImp::OpenQuery(const ChannelKey* channel, uint32_t source) {
  if (channel == nullptr || !SourceRuns(source)) return nullptr;
  return Guarded([&] { return m_context.queryPool->OpenQuery(*channel, source); });
}

int FramevaultImp::CloseQuery(CZaQuery* query) {
  return m_context.queryPool && Guarded([&] { return m_context.queryPool->CloseQuery(query); });
}

template <class... Params, class... Args>
int FramevaultImp::RunQuery(CZaQuery* query, int (CZaQuery::*operation)(Params...),
                            Args... arguments) {
  if (query == nullptr) return 0;
  return Guarded(
      [&] { return SourceRuns(query->Source()) ? (query->*operation)(arguments...) : 0; });
}

int FramevaultImp::BrowseItems(CZaQuery* query, const _ZATIME* begin, const _ZATIME* end,
                               uint32_t stopBeforeOpenDat, uint64_t* firstDatId,
                               uint64_t* lastDatId, OverviewRecord* rows, int32_t capacity,
                               uint32_t* found, uint32_t* written) {
  return RunQuery(query, &CZaQuery::BrowseItems, begin, end, stopBeforeOpenDat, firstDatId,
                  lastDatId, rows, capacity, found, written);
}

int FramevaultImp::ListItems(CZaQuery* query, uint64_t datId, uint32_t sectionIndex,
                             uint32_t reverse, uint32_t exclusive, uint32_t stopBeforeOpenDat,
                             OverviewRecord* rows, int32_t capacity, uint32_t* count) {
  return RunQuery(query, &CZaQuery::ListItems, datId, sectionIndex, reverse, exclusive,
                  stopBeforeOpenDat, rows, capacity, count);
}

int FramevaultImp::ReadItemTables(CZaQuery* query, uint64_t datId, uint32_t sectionIndex,
                                  int32_t maxSections, SectionInfoRow* rows, uint32_t* rowCount,
                                  IBlockTableRow* iblockTable, int32_t iblockCapacity,
                                  uint32_t* iblockTotal, uint32_t* iblockWritten,
                                  FrameTableRow* frameTable, int32_t frameCapacity,
                                  uint32_t* frameTotal, uint32_t* frameWritten) {
  return RunQuery(query, &CZaQuery::ReadItemTables, datId, sectionIndex, maxSections, rows,
                  rowCount, iblockTable, iblockCapacity, iblockTotal, iblockWritten, frameTable,
                  frameCapacity, frameTotal, frameWritten);
}

int FramevaultImp::GetDatExtent(CZaQuery* query, uint64_t* datId, uint32_t* lastSectionIndex,
                                uint32_t* lastIBlockIndex) {
  return RunQuery(query, &CZaQuery::SeekNewest, datId, lastSectionIndex, lastIBlockIndex);
}

int FramevaultImp::ReadFrameAt(CZaQuery* query, uint32_t exactSize, uint64_t datId,
                               uint32_t sectionIndex, int32_t iblockIndex, _ZATIME* time,
                               uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                               uint32_t* bytesRead, uint32_t* payloadSize) {
  return RunQuery(query, &CZaQuery::ReadFrameAt, exactSize, datId, sectionIndex, iblockIndex, time,
                  tag, codec, buffer, capacity, bytesRead, payloadSize);
}

int FramevaultImp::ReadPrevFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId,
                                 uint32_t* sectionIndex, int32_t* iblockIndex, _ZATIME* time,
                                 uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                                 uint32_t* bytesRead, uint32_t* payloadSize) {
  return RunQuery(query, &CZaQuery::ReadPrevFrame, exactSize, datId, sectionIndex, iblockIndex,
                  time, tag, codec, buffer, capacity, bytesRead, payloadSize);
}

int FramevaultImp::ReadNextFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId,
                                 uint32_t* sectionIndex, int32_t* iblockIndex, _ZATIME* time,
                                 uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                                 uint32_t* bytesRead, uint32_t* payloadSize) {
  return RunQuery(query, &CZaQuery::ReadNextFrame, exactSize, datId, sectionIndex, iblockIndex,
                  time, tag, codec, buffer, capacity, bytesRead, payloadSize);
}

int FramevaultImp::ReadData(CZaQuery* query, uint64_t datId, uint64_t datSeq,
                            uint32_t locationIndex, uint32_t offset, uint32_t size, void* buffer,
                            uint32_t* bytesRead, uint32_t* bytesToEnd) {
  return RunQuery(query, &CZaQuery::ReadData, datId, datSeq, locationIndex, offset, size, buffer,
                  bytesRead, bytesToEnd);
}

int FramevaultImp::GetDatFilePath(CZaQuery* query, uint64_t datId, uint64_t datSeq,
                                  uint32_t locationIndex, ZaChar* path, int32_t capacity) {
  return RunQuery(query, &CZaQuery::GetDatFilePath, datId, datSeq, locationIndex, path, capacity);
}

int FramevaultImp::ReadDatTail(CZaQuery* query, uint64_t datId, uint64_t datSeq,
                               uint32_t locationIndex, uint8_t* serverInfo, int32_t serverInfoSize,
                               uint8_t* serverIdentity, int32_t serverIdentitySize,
                               uint8_t* cameraName, int32_t cameraNameSize) {
  return RunQuery(query, &CZaQuery::ReadDatTail, datId, datSeq, locationIndex, serverInfo,
                  serverInfoSize, serverIdentity, serverIdentitySize, cameraName, cameraNameSize);
}

}  // namespace fv
