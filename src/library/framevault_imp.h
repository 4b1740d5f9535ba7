/*
 * Ties the recording service, the autarky service, the statistics and the directory analyzers to
 * one shared context and puts them behind one set of virtual calls. Calls that go through Locked()
 * run one at a time and turn an exception into a zero result. A list question is first checked
 * against the service that its source depends on and then put to a controller in the context. The
 * context is built before the members that use it and destroyed after them, so the order of the
 * data members matters.
 */
#pragma once

#include <list>
#include <mutex>

#include "foundation/check.h"
#include "framevault/framevault.h"
#include "library/autarky_service.h"
#include "library/context.h"
#include "library/recording_service.h"
#include "library/statistics.h"
#include "tools/analyzers/dir_analyzer.h"

namespace fv {

// The exported boundary: checks the host's arguments and the state of the services, converts texts
// and arrays, keeps exceptions in, and leaves the work to the components. The operations are
// documented in IFramevault and defined, group by group, in the interface_*.cpp files.
class FramevaultImp final : public IFramevault {
 public:
  // Every IFramevault that a host holds is one of these.
  static FramevaultImp& Of(IFramevault& library) { return static_cast<FramevaultImp&>(library); }

  // Hands out the shared context itself and takes no lock; code that has to exclude other library
  // calls must use it inside Locked().
  FramevaultContext& Context() { return m_context; }
  // Looks at the recording service alone, so it can be false while the autarky service runs;
  // AnyServiceRuns() covers both.
  bool IsRecordingServiceRunning() const { return m_recording.IsRunning(); }

  // Drops the analyzers and what is set up, and delivers the last reports. False while a service
  // runs.
  [[nodiscard]] bool Retire();

  // Runs `body` under the library lock; an exception gives the zero of its result.
  template <class Body>
  auto Locked(Body body) noexcept {
    // Guarded() encloses the lock, so an exception from the body first releases the mutex while it
    // unwinds and only then becomes a zero result. A failure to take the lock ends the same way.
    // The result type is that of the body, which may also be void, as in DestroyDirAnalyzer().
    return Guarded([&] {
      // std::mutex is not recursive, so the body must not call Locked() again, directly or through
      // another method of this class.
      std::lock_guard lock(m_libraryLock);
      return body();
    });
  }

  int GetVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) override;
  void IsIrcEnabled(int32_t* enabled) override;
  int SetParameterCallbacks(int32_t group, ParameterSetter setter, ParameterGetter getter,
                            void* context1, void* context2) override;
  int SetNotifyCallback(ZaNotifyCallback callback, void* context1, void* context2) override;
  int SetFileCallback(ZaFileCallback callback, void* context1, void* context2) override;
  int SetClockCallback(ClockCallback clock, void* context1, void* context2) override;

  int SetLocalHostServerInfo(uint64_t serverId, const uint8_t* info, int32_t infoLength,
                             const uint8_t* identity, int32_t identityLength) override;
  int GetLocalHostServerInfo(uint64_t* serverId, uint8_t* info, int32_t infoSize, uint8_t* identity,
                             int32_t identitySize) override;
  int UpdateHostServerInfo(uint64_t serverId, const uint8_t* info, int32_t infoLength,
                           const uint8_t* identity, int32_t identityLength) override;
  int ListHostServerIds(uint64_t* ids, int32_t capacity, int32_t* total, int32_t* copied) override;
  int GetHostServerInfo(uint64_t serverId, uint8_t* info, int32_t infoSize, uint8_t* identity,
                        int32_t identitySize) override;
  int SetLocalHostServerDetail(const uint8_t* info, int32_t infoLength) override;
  int SetHostServerDetail(uint64_t serverId, const uint8_t* info, int32_t infoLength) override;

  int SetupService(const ZaLocationInfo* locations, const ZaLocationRecord* records,
                   int32_t locationCount, const channel_info* channels, int32_t channelCount,
                   const time_span_limit* limits, int32_t limitCount, int64_t suspectIdxSeq,
                   int32_t useRecord, int32_t useWorkerThread, int32_t* maxChannelCount) override;
  int GetRecordingLocations(ZaLocationInfo* locations, int32_t capacity, int32_t* total) override;
  int GetLocationRecords(ZaLocationRecord* records, int32_t capacity, int32_t* total) override;
  int CompareConfiguration(const ZaLocationInfo* locations, int32_t locationCount,
                           const channel_info* channels, int32_t channelCount,
                           uint32_t* locationsChanged, ChannelChange* changes, int32_t capacity,
                           int32_t* total, int32_t* copied) override;
  int SetupAutarkyService(const ZaLocationInfo* locations, int32_t locationCount,
                          const uint8_t* identity, int32_t identityLength, const ZaChar* pathFilter,
                          int32_t workerMode) override;
  int GetAutarkyLocations(ZaLocationInfo* locations, int32_t capacity, int32_t* total) override;
  int GetLastError(uint32_t* category, uint32_t* errorIndex, ZaChar* text, int32_t textSize,
                   int32_t* length) override;
  int GetRepairProgress(uint32_t* active, uint32_t* datDone, uint32_t* datTotal, uint32_t* idxDone,
                        uint32_t* idxTotal) override;
  int AddServerIdAlias(uint64_t newServerId, uint64_t oldServerId) override;

  int StartService() override;
  int StopService() override;
  int StartAutarkyService() override;
  int StopAutarkyService() override;

  int LockDatFile(const ZaChar* datPath) override;
  int UnlockDatFile(const ZaChar* datPath) override;

  int ResetStatistics() override;
  int EnableStatistics(uint32_t on) override;
  int GetMemoryStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* allocatedText,
                          ZaChar* usedText) override;
  int GetInputStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* inputText,
                         ZaChar* droppedText, ChannelInputRow* rows, int32_t capacity,
                         uint32_t* total, int32_t* copied) override;
  int GetOutputStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* outputText,
                          ZaChar* auxText) override;
  int GetReminderStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* writeText,
                            ZaChar* readText) override;
  int GetIndexStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* readText,
                         ZaChar* writeText, ZaChar* payloadText) override;
  int GetRemoteStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* text) override;
  int LogStatistics() override;
  void CompactMemory(int32_t percent) override;

  // Gives 0 if the source's service is not running, if the array and its capacity disagree, or if
  // the question fails. A short array is no failure: with 12 channels and room for 5, the total is
  // 12, 5 rows are copied and the result is 1. A null array with capacity 0 asks for the total
  // alone.
  int GetChannelList(int32_t source, ChannelListRow* rows, int32_t capacity, uint32_t* total,
                     uint32_t* copied) override;
  // Follows the same rules as GetChannelList(). A call refused for its arguments or a stopped
  // service leaves both counters as they were, while a question that fails sets them to 0.
  int GetServerIdList(int32_t source, uint64_t* ids, int32_t capacity, uint32_t* total,
                      uint32_t* copied) override;
  // Each switch must match its pointer: a non-zero useChannels needs an array with at least one
  // key, a zero one needs null and a count of 0, and useDate goes with date likewise. The bias is
  // in minutes, from -720 to 780 in steps of 15, and a given date must become a midnight under it.
  int GetRecordDays(int32_t source, int32_t useChannels, const ChannelKey* channels,
                    int32_t channelCount, int32_t useDate, const _ZATIME* date,
                    int32_t utcBiasMinutes, _ZATIME* days, int32_t capacity, uint32_t* total,
                    uint32_t* copied) override;
  // Writes one answer for each channel, or a single one if no channels are given, and the capacity
  // must be exactly that number: 4 for 4 channels, 1 for none. The begin must lie before the end.
  // If the question itself fails, the answers are set to 0 and so is the result.
  int HasRecord(int32_t source, int32_t useChannels, const ChannelKey* channels,
                uint32_t channelCount, const _ZATIME* begin, const _ZATIME* end, int32_t* answers,
                uint32_t capacity) override;

  CZaQuery* OpenQuery(const ChannelKey* channel, uint32_t source) override;
  int CloseQuery(CZaQuery* query) override;
  int BrowseItems(CZaQuery* query, const _ZATIME* begin, const _ZATIME* end,
                  uint32_t stopBeforeOpenDat, uint64_t* firstDatId, uint64_t* lastDatId,
                  OverviewRecord* rows, int32_t capacity, uint32_t* found,
                  uint32_t* written) override;
  int ListItems(CZaQuery* query, uint64_t datId, uint32_t sectionIndex, uint32_t reverse,
                uint32_t exclusive, uint32_t stopBeforeOpenDat, OverviewRecord* rows,
                int32_t capacity, uint32_t* count) override;
  int ReadItemTables(CZaQuery* query, uint64_t datId, uint32_t sectionIndex, int32_t maxSections,
                     SectionInfoRow* rows, uint32_t* rowCount, IBlockTableRow* iblockTable,
                     int32_t iblockCapacity, uint32_t* iblockTotal, uint32_t* iblockWritten,
                     FrameTableRow* frameTable, int32_t frameCapacity, uint32_t* frameTotal,
                     uint32_t* frameWritten) override;
  int GetDatExtent(CZaQuery* query, uint64_t* datId, uint32_t* lastSectionIndex,
                   uint32_t* lastIBlockIndex) override;
  int ReadFrameAt(CZaQuery* query, uint32_t exactSize, uint64_t datId, uint32_t sectionIndex,
                  int32_t iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec, void* buffer,
                  int32_t capacity, uint32_t* bytesRead, uint32_t* payloadSize) override;
  int ReadPrevFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                    int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                    void* buffer, int32_t capacity, uint32_t* bytesRead,
                    uint32_t* payloadSize) override;
  int ReadNextFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId, uint32_t* sectionIndex,
                    int32_t* iblockIndex, _ZATIME* time, uint32_t* tag, uint32_t* codec,
                    void* buffer, int32_t capacity, uint32_t* bytesRead,
                    uint32_t* payloadSize) override;
  int ReadData(CZaQuery* query, uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
               uint32_t offset, uint32_t size, void* buffer, uint32_t* bytesRead,
               uint32_t* bytesToEnd) override;
  int GetDatFilePath(CZaQuery* query, uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
                     ZaChar* path, int32_t capacity) override;
  int ReadDatTail(CZaQuery* query, uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
                  uint8_t* serverInfo, int32_t serverInfoSize, uint8_t* serverIdentity,
                  int32_t serverIdentitySize, uint8_t* cameraName, int32_t cameraNameSize) override;
  int FetchConstellationDat(const ZaChar* datFileName, const ZaChar* folder) override;

  // The library keeps ownership of the analyzer; the pointer is the address of a list element and
  // stays valid until DestroyDirAnalyzer() gets it or the analyzers are dropped. Null means that
  // the creation failed.
  CZaDirAnalyzer* CreateDirAnalyzer() override;
  // Ends the life of the analyzer, so the host must not use the pointer in another call
  // afterwards. The result is 1 even if nothing matched.
  int DestroyDirAnalyzer(CZaDirAnalyzer* analyzer) override;
  int SetDirAnalyzerOptions(CZaDirAnalyzer* analyzer, uint32_t analyzeSections,
                            uint32_t perChannelSegments, uint32_t ignoreAttributes,
                            uint32_t eventLog, uint32_t eventPreSeconds, uint32_t eventPostSeconds,
                            uint32_t tsThresholdMs, const ZaChar* path) override;
  int StartDirAnalyzer(CZaDirAnalyzer* analyzer, const ZaLocationInfo* locations,
                       uint32_t locationCount, uint32_t mode, uint64_t hostServerId) override;
  int StopDirAnalyzer(CZaDirAnalyzer* analyzer, uint32_t* results) override;
  int GetDirAnalyzerResult(CZaDirAnalyzer* analyzer, uint32_t* results) override;
  int IsDirAnalyzerRunning(CZaDirAnalyzer* analyzer) override;

  void SetLogLevel(int32_t log, uint32_t level) override;
  void SetLogEventTime(int32_t log, uint32_t on) override;
  void SetLogWriteTime(int32_t log, uint32_t on) override;
  void SetLogThreadId(int32_t log, uint32_t on) override;
  int OpenLog(int32_t log, const ZaChar* path, const ZaChar* path2, uint64_t sizeLimit,
              uint32_t lineChars, uint32_t lineCount) override;
  int CloseLog(int32_t log) override;
  int WriteLog(uint32_t log, uint32_t level, const ZaChar* format, ...) override;
  int GetStatus(uint32_t* warning, uint32_t* error, ZaLocationInfo* location,
                ZaLocationRecord* record, uint32_t* brokenSet, uint64_t* brokenSeq) override;

 private:
  bool AnyServiceRuns() const { return m_recording.IsRunning() || m_autarky.IsRunning(); }
  // Tells whether the service behind a source is running. It takes the source unsigned so that one
  // upper bound also rejects negative numbers.
  bool SourceRuns(uint32_t source) const;

  // The one way into a query's operation, and into a statistics report.
  template <class... Params, class... Args>
  int RunQuery(CZaQuery* query, int (CZaQuery::*operation)(Params...), Args... arguments);
  // The record is const here, so a report that fills it needs a pointer of its own. As templates
  // declared without bodies, this and RunQuery() need their definitions visible in each source
  // file that instantiates them.
  template <class Report>
  int RunReport(const FvStatisticsRecord* record, Report report);

  // Serializes the calls made through Locked(), among them the creation, destruction and start of
  // analyzers. The list calls such as GetChannelList() do not take it.
  std::mutex m_libraryLock;
  // The statistics and the services take it in their initializers, and members are constructed in
  // the order of declaration, so moving it below them would hand them a context that does not
  // exist yet.
  FramevaultContext m_context;
  FvStatistics m_statistics{m_context};
  RecordingService m_recording{m_context};
  AutarkyService m_autarky{m_context};
  // A list keeps each element at its address while others come and go, which the pointers held by
  // the host depend on; a vector could move them when it grows. Standing last, it is destroyed
  // first.
  std::list<CZaDirAnalyzer> m_analyzers;  // they report to the hub, so none may outlive it
};

}  // namespace fv
