#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framevault/channel_list.h"
#include "framevault/query.h"
#include "index/query/query_environment.h"
#include "index/query/query_request.h"

namespace fv {
class CZaQueryExec;
class IdxQueryMsg;
}  // namespace fv

// The host's end of a query. Each operation checks its arguments, hands them to
// the controller of the query's source and waits for the answer. They take the
// arguments of the IFramevault operations of the same names, and return 0
// without writing anything when the query is closed or an argument is refused.
// Thread-safe: the controller runs one operation at a time.
class CZaQuery {
 public:
  explicit CZaQuery(const fv::QueryEnvironment& environment);
  ~CZaQuery();

  // Binds the query to a channel and a source, with no position. False, and
  // closed, for an unknown source or when memory is short.
  [[nodiscard]] bool Open(const ChannelKey& channel, uint32_t source);
  // Waits for the operations in flight, then lets go of the open dat and all memory.
  void Close();

  ChannelKey Channel() const;
  IndexSource Source() const;

  int BrowseItems(const _ZATIME* begin, const _ZATIME* end, uint32_t stopBeforeOpenDat,
                  uint64_t* firstDatId, uint64_t* lastDatId, OverviewRecord* rows, int32_t capacity,
                  uint32_t* found, uint32_t* written);
  int ListItems(uint64_t datId, uint32_t sectionIndex, uint32_t reverse, uint32_t exclusive,
                uint32_t stopBeforeOpenDat, OverviewRecord* rows, int32_t capacity,
                uint32_t* count);
  int ReadItemTables(uint64_t datId, uint32_t sectionIndex, int32_t maxSections,
                     SectionInfoRow* rows, uint32_t* rowCount, void* iblockTable,
                     int32_t iblockCapacity, uint32_t* iblockTotal, uint32_t* iblockWritten,
                     void* frameTable, int32_t frameCapacity, uint32_t* frameTotal,
                     uint32_t* frameWritten);
  int SeekNewest(uint64_t* datId, uint32_t* lastSectionIndex, uint32_t* lastIBlockIndex);
  int ReadFrameAt(uint32_t exactSize, uint64_t datId, uint32_t sectionIndex, int32_t iblockIndex,
                  _ZATIME* time, uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                  uint32_t* bytesRead, uint32_t* payloadSize);
  int ReadPrevFrame(uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                    int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                    void* buffer, int32_t capacity, uint32_t* bytesRead, uint32_t* payloadSize);
  int ReadNextFrame(uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                    int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                    void* buffer, int32_t capacity, uint32_t* bytesRead, uint32_t* payloadSize);
  int ReadData(uint64_t datId, uint64_t datSeq, uint32_t locationIndex, uint32_t offset,
               uint32_t size, void* buffer, uint32_t* bytesRead, uint32_t* bytesToEnd);
  int GetDatFilePath(uint64_t datId, uint64_t datSeq, uint32_t locationIndex, ZaChar* buffer,
                     int32_t capacity);
  int ReadDatTail(uint64_t datId, uint64_t datSeq, uint32_t locationIndex, void* serverInfo,
                  int32_t serverInfoCapacity, void* serverIdentity, int32_t serverIdentityCapacity,
                  void* fileRecord, int32_t fileRecordCapacity);

 private:
  friend class fv::IdxQueryMsg;

  int Submit(const fv::QueryRequest& request);
  int Step(fv::StepFrameRequest request, void* buffer, int32_t capacity);
  int GetStoredDatName(const fv::GetDatFilePathRequest& request) const;
  std::unique_lock<std::mutex> LockWhenIdle();
  fv::QueryDispatcher& DispatcherLocked() const;

  const fv::QueryEnvironment& m_environment;
  mutable std::mutex m_mutex;
  std::condition_variable m_answered;
  // While a request is in flight the members below stay as they are, and the
  // executor belongs to the controller.
  int m_inFlight = 0;
  ChannelKey m_channel{};
  IndexSource m_source = kSourceMain;
  std::unique_ptr<fv::CZaQueryExec> m_exec;  // null while closed
  std::mutex m_execMutex;                    // held by whoever executes a request
};
