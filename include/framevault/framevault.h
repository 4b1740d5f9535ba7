// Framevault: the recording storage library of a network video recorder. This header brings in the
// whole public interface; docs/hosting.md shows how the pieces fit.
#pragma once

#include <cstdint>

#include "framevault/browse.h"
#include "framevault/channel_input.h"
#include "framevault/channel_list.h"
#include "framevault/constellation.h"
#include "framevault/export.h"
#include "framevault/file_names.h"
#include "framevault/file_verifier.h"
#include "framevault/frames.h"
#include "framevault/host_server.h"
#include "framevault/idx_dumper.h"
#include "framevault/parameters.h"
#include "framevault/query.h"
#include "framevault/section_analyzer.h"
#include "framevault/statistics.h"
#include "framevault/test_packets.h"
#include "framevault/time.h"
#include "framevault/types.h"
#include "framevault/utilities.h"

// Opaque: it comes from IFramevault::CreateDirAnalyzer.
class CZaDirAnalyzer;

// One instance of the library. It offers two services, each of which is set up, started and stopped
// any number of times: the recording service, which writes to and reads from its storage locations,
// and the autarky service, which only reads dat files that another recorder wrote.
//
// Results. An int is 1 for success and 0 for failure. A call with inconsistent arguments, or in the
// wrong state, changes nothing. An out pointer may be null unless its operation says otherwise. An
// array comes with its capacity in elements, and `total` and `copied` then tell how many elements
// there are and how many fitted.
//
// Threads. Operations marked [locked] exclude each other and may be called at any time. The others
// may run on many threads at once, but not while a service that they use is being set up, started
// or stopped.
//
// Callbacks. The notification and file callbacks run one at a time on a thread of the library. They
// may call GetLastError, GetStatus, WriteLog and, while the service runs, the unmarked operations.
// They must not call a [locked] operation, replace a callback or destroy the library.
//
// The order of the operations is part of the binary interface.
class IFramevault {
 public:
  // ---- Version and callbacks ----

  // Returns the number of parts that a version has: 4.
  virtual int GetVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) = 0;

  // Whether the log tells when a channel keeps less than its time-span limit asks for (bit 2 of
  // IdxCtrlFlags).
  virtual void IsIrcEnabled(int32_t* enabled) = 0;

  // [locked] Registers the callbacks of one FV_ParamGroup; refused while a service runs. The
  // recording service needs a setter and a getter for the sequence group and a getter for the
  // run-time group. The capacity getter is optional, and only the sequence group takes a setter.
  //
  // The sequence getter must succeed for the four "Prev..." names, or the set-up fails: a host that
  // has stored nothing yet gives the value 0.
  virtual int SetParameterCallbacks(int32_t group, ParameterSetter setter, ParameterGetter getter,
                                    void* context1, void* context2) = 0;

  // Registers the receiver of reports, or none. Reports that are already queued go to the old one,
  // which is not called again once this returns.
  virtual int SetNotifyCallback(ZaNotifyCallback callback, void* context1, void* context2) = 0;

  // Likewise for the notices of finished dat files.
  virtual int SetFileCallback(ZaFileCallback callback, void* context1, void* context2) = 0;

  // [locked] Registers the clock by which recordings expire; without one nothing expires by time.
  // Refused while the recording service runs.
  virtual int SetClockCallback(ClockCallback clock, void* context1, void* context2) = 0;

  // ---- Servers ----
  // Blocks that are given have 1 to 144 (information) or 1 to 64 (identity) bytes and are padded
  // with zeros. Buffers that receive them are required and hold at least 144 and 64 bytes.

  // [locked] Names this host, once, before the first set-up. `serverId` is not 0.
  virtual int SetLocalHostServerInfo(uint64_t serverId, const uint8_t* info, int32_t infoLength,
                                     const uint8_t* identity, int32_t identityLength) = 0;

  // [locked] Fails, leaving zeros, until this host is named.
  virtual int GetLocalHostServerInfo(uint64_t* serverId, uint8_t* info, int32_t infoSize,
                                     uint8_t* identity, int32_t identitySize) = 0;

  // [locked] Adds or replaces a server, after this host was named. Every recorded channel's server
  // must be known before the set-up. There is room for 64, including those found in dat files.
  virtual int UpdateHostServerInfo(uint64_t serverId, const uint8_t* info, int32_t infoLength,
                                   const uint8_t* identity, int32_t identityLength) = 0;

  // [locked] The known servers, this host first. Succeeds also when not all fit.
  virtual int ListHostServerIds(uint64_t* ids, int32_t capacity, int32_t* total,
                                int32_t* copied) = 0;

  // [locked] Fails, leaving zeros, for an unknown server.
  virtual int GetHostServerInfo(uint64_t serverId, uint8_t* info, int32_t infoSize,
                                uint8_t* identity, int32_t identitySize) = 0;

  // [locked] Replaces this host's information block.
  virtual int SetLocalHostServerDetail(const uint8_t* info, int32_t infoLength) = 0;

  // [locked] Replaces a server's information block. Succeeds without a change for an unknown one.
  virtual int SetHostServerDetail(uint64_t serverId, const uint8_t* info, int32_t infoLength) = 0;

  // ---- Setting up ----

  // [locked] Prepares the recording service for StartService: claims the locations, lists their
  // files, builds the index and plans the repairs. It may be repeated until the start, and is
  // needed again after every stop. GetLastError tells why it failed.
  //
  // records          optional; one per location, handed back with reports about that location
  // channels         the channels to record, if any; they need `useRecord`
  // limits           channels that are no longer recorded and whose files expire, if any
  // suspectIdxSeq    an idx file to rebuild unread, as named by GetStatus in an earlier run; or 0
  // useWorkerThread  1 gives the index its own thread, as recording and `limits` require; with 0,
  //                  queries run on their callers' threads
  // maxChannelCount  receives MaxChannelCount, also when `channelCount` exceeds it
  virtual int SetupService(const ZaLocationInfo* locations, const ZaLocationRecord* records,
                           int32_t locationCount, const channel_info* channels,
                           int32_t channelCount, const time_span_limit* limits, int32_t limitCount,
                           int64_t suspectIdxSeq, int32_t useRecord, int32_t useWorkerThread,
                           int32_t* maxChannelCount) = 0;

  // [locked] The locations that the recording service holds. Returns 1 when all fitted.
  virtual int GetRecordingLocations(ZaLocationInfo* locations, int32_t capacity,
                                    int32_t* total) = 0;

  // [locked] The records given to the last SetupService. Returns 1 when all fitted.
  virtual int GetLocationRecords(ZaLocationRecord* records, int32_t capacity, int32_t* total) = 0;

  // [locked] Checks a proposed configuration and compares it with the current one, changing
  // nothing. When the locations differ, `locationsChanged` is 1 and there are no rows; otherwise
  // there is one for each proposed channel and then one for each channel that would be removed.
  virtual int CompareConfiguration(const ZaLocationInfo* locations, int32_t locationCount,
                                   const channel_info* channels, int32_t channelCount,
                                   uint32_t* locationsChanged, ChannelChange* changes,
                                   int32_t capacity, int32_t* total, int32_t* copied) = 0;

  // [locked] Prepares the autarky service for StartAutarkyService, on locations that nobody in this
  // process records into.
  //
  // identity    optional; gives dat files with short names, which carry none, their server id
  // pathFilter  optional; the full path of the one dat file to index
  // workerMode  1 gives the index its own thread; with 0, queries run on their callers' threads
  virtual int SetupAutarkyService(const ZaLocationInfo* locations, int32_t locationCount,
                                  const uint8_t* identity, int32_t identityLength,
                                  const ZaChar* pathFilter, int32_t workerMode) = 0;

  // [locked] The locations that the autarky service holds. Returns 1 when all fitted.
  virtual int GetAutarkyLocations(ZaLocationInfo* locations, int32_t capacity, int32_t* total) = 0;

  // The last error that any thread reported. `length` counts the text's terminator; a `text` that
  // is shorter stays untouched and fails the call. The categories: 0 misuse or configuration, 1 a
  // failed step, 2 memory, 3 broken files, 4 incoherent locations, 5 duplicate sequence numbers.
  virtual int GetLastError(uint32_t* category, uint32_t* errorIndex, ZaChar* text, int32_t textSize,
                           int32_t* length) = 0;

  // [locked] How far the repair that follows StartService is, in dat and idx files done and to do.
  // `active` is 1 while some are left, and 0 as soon as the repair is over, which is what a host
  // waits for after StartService. All 0 when no repair runs, also when there was nothing to repair
  // or the repair was given up as blocked.
  virtual int GetRepairProgress(uint32_t* active, uint32_t* datDone, uint32_t* datTotal,
                                uint32_t* idxDone, uint32_t* idxTotal) = 0;

  // [locked] Notes on every location of the recording service that a server's id has changed. From
  // the next set-up on, the recordings of the old id are found under the new one. Fails when a
  // location could not store it. A location whose earlier aliases it contradicts reports that and
  // passes it over.
  virtual int AddServerIdAlias(uint64_t newServerId, uint64_t oldServerId) = 0;

  // ---- Starting and stopping ----

  // [locked] Fails when the service runs already. Any other failure drops the set-up.
  virtual int StartService() = 0;

  // [locked] Closes every channel, writes out what was taken and releases the locations. Does
  // nothing unless the service runs. Open queries fail for good and must still be closed.
  virtual int StopService() = 0;

  // [locked] As StartService and StopService.
  virtual int StartAutarkyService() = 0;
  virtual int StopAutarkyService() = 0;

  // ---- Holding a dat file ----

  // Keeps a dat file's name and bytes from being recycled, say while it is copied, until it is
  // unlocked as often as it was locked. Both need the recording service. The host's locks are its
  // own: the library's readers hold dats apart from them, so an unlock returns 0 for a dat that the
  // host does not hold. StopService drops all of the host's locks; an unlock of one of them returns
  // 0 then, also after the next StartService, and releases no lock of the dat taken since: an
  // unlock, also one while stopped, counts first against the locks that a stop dropped.
  virtual int LockDatFile(const ZaChar* datPath) = 0;
  virtual int UnlockDatFile(const ZaChar* datPath) = 0;

  // ---- Statistics ----
  // All but CompactMemory need a running service. With a null record a report does nothing. Each
  // text is optional, has room for `textSize` characters, and reads "rate / highest / lowest".

  // Forgets the peaks and extremes, and begins a new window for every report.
  virtual int ResetStatistics() = 0;

  // Bytes are counted only while this is on. It is off at first.
  virtual int EnableStatistics(uint32_t on) = 0;

  // Fills `memory`. The texts read "now / peak", in MiB.
  virtual int GetMemoryStatistics(FvStatisticsRecord* record, int32_t textSize,
                                  ZaChar* allocatedText, ZaChar* usedText) = 0;

  // Fills `input` and `inputDropped`, and a row per open channel.
  virtual int GetInputStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* inputText,
                                 ZaChar* droppedText, ChannelInputRow* rows, int32_t capacity,
                                 uint32_t* total, int32_t* copied) = 0;

  // Fills `output` and `outputAux`.
  virtual int GetOutputStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* outputText,
                                  ZaChar* auxText) = 0;

  // Fills `reminderWrite` and `reminderRead`.
  virtual int GetReminderStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* writeText,
                                    ZaChar* readText) = 0;

  // Fills `indexRead`, `indexWrite` and `payloadRead`.
  virtual int GetIndexStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* readText,
                                 ZaChar* writeText, ZaChar* payloadText) = 0;

  // Fills `remotePayloadRead`.
  virtual int GetRemoteStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* text) = 0;

  // Takes all the reports above and writes their texts to log 0.
  virtual int LogStatistics() = 0;

  // Gives idle memory back to the system where it amounts to `percent` of the memory in use.
  virtual void CompactMemory(int32_t percent) = 0;

  // ---- What is recorded ----
  // `source` is an IndexSource whose service runs. An array is either given with a capacity of at
  // least 1 or null with 0; a list that does not fit is no failure.

  virtual int GetChannelList(int32_t source, ChannelListRow* rows, int32_t capacity,
                             uint32_t* total, uint32_t* copied) = 0;

  virtual int GetServerIdList(int32_t source, uint64_t* ids, int32_t capacity, uint32_t* total,
                              uint32_t* copied) = 0;

  // The days with recordings, oldest first, of the given channels or, without `useChannels`, of
  // all. Recording times are shifted by `utcBiasMinutes` (-720 to 780, in steps of 15) before they
  // are put into days. With `useDate` the list begins at `date`, which that shift must turn into a
  // midnight; sources 0 and 1 ignore its seconds and milliseconds. What is not used must be null,
  // with a count of 0. Sources 0 and 1 list every day that a section reaches into, from its start
  // to its end, so a recording that runs past midnight also lists the next day. Source 1 asks only
  // the last dat that starts on a day which later days it runs into; after the clock was set back,
  // a day that only an earlier dat of the first pass runs into is not listed.
  virtual int GetRecordDays(int32_t source, int32_t useChannels, const ChannelKey* channels,
                            int32_t channelCount, int32_t useDate, const _ZATIME* date,
                            int32_t utcBiasMinutes, _ZATIME* days, int32_t capacity,
                            uint32_t* total, uint32_t* copied) = 0;

  // Whether anything was recorded from `begin` to the later `end`, judged in whole quarter hours:
  // one answer per channel, or without `useChannels` one for all. `capacity` is exactly the number
  // of answers. Sources 0 and 1 answer 1 when a section reaches into one of those quarter hours,
  // from its start to its end: one that began earlier and runs into it counts, and a gap between
  // two sections does not, also where one dat spans it. Source 1 looks back only to the last dat
  // that starts before them; after the clock was set back an earlier dat of the first pass may
  // reach further, and is then not counted.
  virtual int HasRecord(int32_t source, int32_t useChannels, const ChannelKey* channels,
                        uint32_t channelCount, const _ZATIME* begin, const _ZATIME* end,
                        int32_t* answers, uint32_t capacity) = 0;

  // ---- Queries ----
  // A recording is a run of dat files, each a run of sections, each a run of I-blocks (a key frame
  // and the frames up to the next). A query addresses them by dat id, section index and I-block
  // index. Finding nothing is no failure: the operation returns 1 with its outputs cleared.
  //
  // To play from an instant, find the section that holds it: BrowseItems from the instant to a
  // later time (now, say) with room for one row gives the first section that starts from then on;
  // unless that starts at the instant, ListItems from it with `reverse` and `exclusive` gives the
  // one before. When BrowseItems finds none, GetDatExtent names the newest section. Then
  // ReadItemTables of that one section gives its start and its I-block table: the I-block at or
  // before the instant is the last whose start plus `offsetMs` is not later. ReadFrameAt reads it.

  // Null unless the service of `source` runs. A query serves one call at a time, and keeps the dat
  // that it read last from being recycled.
  virtual CZaQuery* OpenQuery(const ChannelKey* channel, uint32_t source) = 0;
  virtual int CloseQuery(CZaQuery* query) = 0;

  // Sections in the order of their dats' ids: on source 0 the order of recording, on sources 1
  // and 2 that of the dats' start times. The dats are those from the first with a section that
  // starts in the quarter hour that holds `begin` or later, to the last with one that starts before
  // the end of the quarter hour that holds `end`. The rows begin with the first of their sections
  // that starts at or after `begin` (on source 0, for a channel kept for a time span, at or after
  // the oldest time that it keeps); from there on come all sections of these dats, and of the last
  // dat those that start before the end of that quarter hour. While the clock ran steadily, these
  // are the sections that start from `begin` to the end of that quarter hour. After it was set
  // back, the dats in between come whole, and so rows may lie outside the window: asked for 00:00
  // to 01:29:59.999 after the clock went back from 02:00 to 01:00, the rows are the first pass's
  // sections up to 02:00, then the second pass's up to 01:30. On sources 0 and 1 a day or quarter
  // hour that GetRecordDays or HasRecord counts may be reached only by a section that began
  // earlier: its browse then has no row for that, and ListItems with `reverse` and `exclusive` from
  // the next section (or, when there is none, GetDatExtent) finds the section that runs into it.
  // For the rows of its window a host keeps those whose `startClock` lies in it. A window that ends
  // in the calendar's last quarter hour ends with its last millisecond. `found` also counts the
  // rows that did not fit, `firstDatId` and `lastDatId` are the first and the last dat walked, and
  // `stopBeforeOpenDat` leaves out the dat that is being written.
  virtual int BrowseItems(CZaQuery* query, const _ZATIME* begin, const _ZATIME* end,
                          uint32_t stopBeforeOpenDat, uint64_t* firstDatId, uint64_t* lastDatId,
                          OverviewRecord* rows, int32_t capacity, uint32_t* found,
                          uint32_t* written) = 0;

  // The sections from the given one on, or with `reverse` up to it; `exclusive` leaves that one
  // out. The rows are oldest first either way.
  virtual int ListItems(CZaQuery* query, uint64_t datId, uint32_t sectionIndex, uint32_t reverse,
                        uint32_t exclusive, uint32_t stopBeforeOpenDat, OverviewRecord* rows,
                        int32_t capacity, uint32_t* count) = 0;

  // Up to `maxSections` sections from the given one on, with their I-block and frame tables back to
  // back in the two optional buffers. Only whole sections are stored; the totals count every
  // section that was visited.
  virtual int ReadItemTables(CZaQuery* query, uint64_t datId, uint32_t sectionIndex,
                             int32_t maxSections, SectionInfoRow* rows, uint32_t* rowCount,
                             IBlockTableRow* iblockTable, int32_t iblockCapacity,
                             uint32_t* iblockTotal, uint32_t* iblockWritten,
                             FrameTableRow* frameTable, int32_t frameCapacity, uint32_t* frameTotal,
                             uint32_t* frameWritten) = 0;

  // Moves the query to the channel's newest I-block and tells where that is.
  virtual int GetDatExtent(CZaQuery* query, uint64_t* datId, uint32_t* lastSectionIndex,
                           uint32_t* lastIBlockIndex) = 0;

  // Moves the query to an I-block and reads its data, unless that is larger than the buffer:
  // `bytesRead` is then 0 and `payloadSize` tells what is needed. The data runs to the end of its
  // last frame's padding. With `exactSize` the size is instead the one that a 32-byte I-block
  // header states, which is no larger and is read from the dat even without a buffer; in what this
  // library records the two agree. `time` (required) is the start of the section and `tag` the
  // I-block's distance from that, in ms. Where there is no such I-block it returns 1 with the
  // outputs cleared and does not move the query: a query that has read no I-block yet then has none
  // to step from, and ReadPrevFrame and ReadNextFrame return 0.
  virtual int ReadFrameAt(CZaQuery* query, uint32_t exactSize, uint64_t datId,
                          uint32_t sectionIndex, int32_t iblockIndex, _ZATIME* time, uint32_t* tag,
                          uint32_t* codec, void* buffer, int32_t capacity, uint32_t* bytesRead,
                          uint32_t* payloadSize) = 0;

  // As ReadFrameAt, for the I-block before or after the query's. The query moves only when all the
  // data was read, so the call can be repeated with a larger buffer. At either end of the recording
  // `payloadSize` is 0.
  virtual int ReadPrevFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId,
                            uint32_t* sectionIndex, int32_t* iblockIndex, _ZATIME* time,
                            uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                            uint32_t* bytesRead, uint32_t* payloadSize) = 0;
  virtual int ReadNextFrame(CZaQuery* query, uint32_t exactSize, uint64_t* datId,
                            uint32_t* sectionIndex, int32_t* iblockIndex, _ZATIME* time,
                            uint32_t* tag, uint32_t* codec, void* buffer, int32_t capacity,
                            uint32_t* bytesRead, uint32_t* payloadSize) = 0;

  // Raw bytes of a finished dat file, which is named as in an OverviewRecord. Both outputs are
  // required.
  virtual int ReadData(CZaQuery* query, uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
                       uint32_t offset, uint32_t size, void* buffer, uint32_t* bytesRead,
                       uint32_t* bytesToEnd) = 0;

  // The path of a finished dat file; from the Constellation source, its name alone.
  virtual int GetDatFilePath(CZaQuery* query, uint64_t datId, uint64_t datSeq,
                             uint32_t locationIndex, ZaChar* path, int32_t capacity) = 0;

  // What a dat file says of its channel: the server's information (144 bytes) and identity (64) and
  // the camera's name (144). Each buffer is optional.
  virtual int ReadDatTail(CZaQuery* query, uint64_t datId, uint64_t datSeq, uint32_t locationIndex,
                          uint8_t* serverInfo, int32_t serverInfoSize, uint8_t* serverIdentity,
                          int32_t serverIdentitySize, uint8_t* cameraName,
                          int32_t cameraNameSize) = 0;

  // Copies a dat file from the Constellation file store into `folder`.
  virtual int FetchConstellationDat(const ZaChar* datFileName, const ZaChar* folder) = 0;

  // ---- Directory analyzers ----
  // An analyzer verifies every dat file of some locations on its own thread and logs the bad ones.

  // [locked] An analyzer that is not destroyed goes with the library.
  virtual CZaDirAnalyzer* CreateDirAnalyzer() = 0;
  virtual int DestroyDirAnalyzer(CZaDirAnalyzer* analyzer) = 0;

  // While the analyzer is idle. With `analyzeSections` it also writes the section analyzer's
  // reports into the existing folder "Log" below `path`; the other options are those of
  // ISectionAnalyzer::Open.
  virtual int SetDirAnalyzerOptions(CZaDirAnalyzer* analyzer, uint32_t analyzeSections,
                                    uint32_t perChannelSegments, uint32_t ignoreAttributes,
                                    uint32_t eventLog, uint32_t eventPreSeconds,
                                    uint32_t eventPostSeconds, uint32_t tsThresholdMs,
                                    const ZaChar* path) = 0;

  // [locked] Claims and lists the locations, then verifies in the file verifier's `mode` (0 to 4).
  // `hostServerId` stands for the server of files with short names.
  virtual int StartDirAnalyzer(CZaDirAnalyzer* analyzer, const ZaLocationInfo* locations,
                               uint32_t locationCount, uint32_t mode, uint64_t hostServerId) = 0;

  // Ends the run and releases the locations. `results` is as for GetDirAnalyzerResult.
  virtual int StopDirAnalyzer(CZaDirAnalyzer* analyzer, uint32_t* results) = 0;

  // Seven words: the numbers of dat, spare and idx files; 1 once started; 1 once finished; the
  // numbers of dat files visited and found bad.
  virtual int GetDirAnalyzerResult(CZaDirAnalyzer* analyzer, uint32_t* results) = 0;

  // 1 from a successful start until the stop, also once the work is finished.
  virtual int IsDirAnalyzerRunning(CZaDirAnalyzer* analyzer) = 0;

  // ---- Logs and status ----
  // There are four logs. The library reports to log 0; logs 1 to 3 are the host's own.

  // Lines below `level` (0, the most detailed, to 3) are dropped. A log begins at 4: all dropped.
  virtual void SetLogLevel(int32_t log, uint32_t level) = 0;

  // What precedes each line: when it was reported (on at first), when it was written, and by which
  // thread it was reported.
  virtual void SetLogEventTime(int32_t log, uint32_t on) = 0;
  virtual void SetLogWriteTime(int32_t log, uint32_t on) = 0;
  virtual void SetLogThreadId(int32_t log, uint32_t on) = 0;

  // Appends to `path` or, given `path2` and `sizeLimit`, alternates between two files of that size.
  // Up to `lineCount` lines wait for the disk, each cut to `lineChars` - 1 characters.
  virtual int OpenLog(int32_t log, const ZaChar* path, const ZaChar* path2, uint64_t sizeLimit,
                      uint32_t lineChars, uint32_t lineCount) = 0;

  // Writes out the waiting lines first.
  virtual int CloseLog(int32_t log) = 0;

  // Formats as printf does, except that %s and %c take ZaChar, %hs and %S take UTF-8, and %l is a
  // 32-bit integer. Fails for %n.
  virtual int WriteLog(uint32_t log, uint32_t level, const ZaChar* format, ...) = 0;

  // Returns 0 at once while all is well. Once there was a warning, an error or a broken idx file it
  // returns 1, after a pause of two seconds, for the rest of this object's life. `location` and
  // `record` are those of the first error, or zero; `brokenSeq` is for the next SetupService.
  virtual int GetStatus(uint32_t* warning, uint32_t* error, ZaLocationInfo* location,
                        ZaLocationRecord* record, uint32_t* brokenSet, uint64_t* brokenSeq) = 0;

  // A host calls DestroyFramevault instead.
  virtual ~IFramevault() = default;
};

// Creates a library object, or returns null. Several may exist, on different locations.
// `processPriority` is -2 (lowest) to 2 and is applied where the system allows; 0 changes nothing.
// With a `logPath`, log 0 is opened as by OpenLog, at level 2; a failure of that is ignored.
FV_API IFramevault* CreateFramevault(int32_t processPriority, const ZaChar* logPath,
                                     const ZaChar* logPath2, uint64_t logSizeLimit);

// Refused while a service runs. Frees the queries and analyzers that are left.
FV_API int DestroyFramevault(IFramevault* library);

// The size of every dat, idx and spare file: 48 MiB.
FV_API uint32_t GetFramevaultFileSize();
