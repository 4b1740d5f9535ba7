#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "constellation/recycle_target.h"
#include "constellation/retry_queue.h"
#include "constellation/section_message.h"
#include "constellation/store.h"
#include "constellation/unindexed_dats.h"
#include "foundation/locations.h"
#include "foundation/queue.h"
#include "foundation/sorted_table.h"
#include "foundation/thread.h"
#include "framevault/channel_list.h"
#include "framevault/constellation.h"
#include "index/main/section_mirror.h"
#include "index/query/query_dispatcher.h"
#include "recording/sinks.h"
#include "storage/recycling/recycle_peers.h"

namespace fv {

class CConstellationWorkerFinalize;
class CRecycleCtrl;
class CZaNotify;
class HostServerRegistry;
struct Opening;
struct Parameters;
struct ResourcePools;

// The Constellation back end. Its thread mirrors each indexed section into the document database
// and answers the queries of source 2; its workers upload, cache and trim the dats.
//
// SetClients, ReplaceClients, Open, Start and Stop are called under the library lock; the rest from
// any thread.
// The controller lock is held across database calls, so nothing on the write path takes it.
class CConstellationCtrl final : public SectionMirror,
                                 public FinishedDatSink,
                                 public TimeSpanLimitSink,
                                 public RecycleTarget,
                                 private IQueryController {
 public:
  // Sixteen hours of a hundred channels, a megabyte. The dat of a section beyond them is indexed
  // anew from its tail once it is finished, and until then no query passes over it. The first
  // section so left out is reported, and once the queue is down to half of it, or at the stop, how
  // many were.
  static constexpr size_t kMaxQueuedSections = 16384;

  CConstellationCtrl(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools,
                     HostServerRegistry& registry);
  ~CConstellationCtrl() override;

  // Who holds the dats that are still in the location. It must outlive every opening, so call
  // Stop before it is destroyed.
  void Connect(CRecycleCtrl& recycle) { m_recycle = &recycle; }

  // Refused while started, and for a folder that is empty or too long. Undoes an opening, and
  // returns once no call into the clients that it replaces runs any more.
  [[nodiscard]] bool SetClients(IDocumentDatabase& database, IFileStore& store,
                                const std::string& storeBaseFolder);
  // The same in two steps, so that the caller can wait without the library lock: a store that is
  // still working for a replaced call may itself be waiting for the library.
  [[nodiscard]] bool ReplaceClients(IDocumentDatabase& database, IFileStore& store,
                                    const std::string& storeBaseFolder);
  void AwaitCallsIntoReplaced();

  // Puts the one location's folders and their documents in order and loads the index. A failure
  // is reported and leaves the controller closed.
  [[nodiscard]] bool Open(LocationView locations);
  // False without an opening. What did start runs until Stop.
  [[nodiscard]] bool Start();
  // Works off what is queued and closes, whatever the state. Nothing of the pools is kept.
  void Stop();

  QueryDispatcher& Queries() { return m_queries; }

  // Without an opening the lists are empty. A channel whose dats cannot be found has a row that
  // is otherwise zero. Empty when a find fails: an outage is no channel without dats.
  std::optional<std::vector<ChannelListRow>> GetChannelList();
  std::vector<uint64_t> GetServerIdList();
  // The days, from `firstDay` on, on which one of the channels (none: any) has a recording. A day
  // is a midnight of the clock that is `biasMinutes` ahead of the recorder's, and `firstDay` is
  // such a midnight on the recorder's clock. Empty for a bad bias or day.
  std::optional<std::vector<_ZATIME>> GetRecordDays(std::span<const ChannelKey> channels,
                                                    const std::optional<_ZATIME>& firstDay,
                                                    int32_t biasMinutes);
  // One answer per channel or, without channels, one for them all. Empty without an opening.
  std::optional<std::vector<bool>> HasRecord(std::span<const ChannelKey> channels,
                                             const _ZATIME& begin, const _ZATIME& end);

  // Fetches a dat, by its long name, into the folder. Needs clients but no opening, and reports
  // nothing. A failure leaves no partial file.
  [[nodiscard]] bool CnCopyDatFromStore(const std::string& datFileName, const std::string& folder);

  bool MirrorSection(const SectionInfo& section) override;

  std::string UploadFolder() const override;
  HandOver PostFinishedFile(const ZaFileInfo& dat) override;

  bool SetTimeSpanLimit(const ChannelKey& channel, int32_t limitHours, bool recording) override;

  std::vector<CnChannelSpan> CollectChannelSpans() override;
  HourDeletion DeleteHour(const ChannelKey& channel, const RecordedHour& hour) override;
  void CheckConsistency(const OverviewList& overview) override;
  void DumpHostelStats() override;

 private:
  struct Clients {
    IDocumentDatabase* database;
    IFileStore* store;
    std::string storeBaseFolder;
  };
  using DatKey = std::tuple<ChannelKey, int64_t, uint64_t>;  // the channel, dat id and seq
  static DatKey KeyOf(const ZaFileInfo& dat) {
    return {dat.chdef, ZaTimeToUNIXEpoch(dat.clock), dat.seq};
  }
  struct Limit {
    int32_t hours = 0;
    bool recording = false;
  };

  bool Execute(IdxQueryMsg& msg) override;
  void OnQueryQueued() override { m_thread.Wake(); }

  std::optional<Clients> CurrentClients() const;
  // Runs `use` with a store on the present clients; false without them. SetClients waits for it.
  bool UseStore(const std::function<bool(const CnStore& store)>& use);
  std::unique_ptr<Opening> MakeOpening(LocationView locations);
  void Run(ThreadSignals& signals);
  using MayGoOn = std::function<bool()>;
  void DrainSections(bool isLastDrain, const MayGoOn& mayGoOn);
  // False only for a section that cannot be right; the rest is reported here.
  bool OnSectionMsg(const CnMsgSection& section);
  // A document that does not get in now is retried, or else made at the next start.
  // `mayBeIn` when an earlier insert of it seemed to fail: it is then replaced.
  void InsertLocked(const CnDocument& document, bool mayBeIn);
  bool InsertNowLocked(const CnDocument& document, bool mayBeIn);
  void GiveUpLocked(const CnDocument& document);
  void RetryDocuments(const MayGoOn& mayGoOn);
  void ReportWaitingLocked();
  void TakeLeftOutLocked();
  // `whenRoomAgain`: only once the queue is down to half.
  void ReportLeftOut(bool whenRoomAgain);
  void ReindexDats(const MayGoOn& mayGoOn);
  enum class Tried { kDone, kFailed, kDatabaseFailed, kCutShort };
  Tried ReindexDat(const CnUnindexedDats::Key& key, const MayGoOn& mayGoOn);
  void OnReindexedLocked(const CnUnindexedDat& dat);

  CZaNotify& m_hub;
  const Parameters& m_parameters;
  ResourcePools& m_pools;
  HostServerRegistry& m_registry;
  CRecycleCtrl* m_recycle = nullptr;

  std::mutex m_mutex;  // the controller lock: guards the next two, and the opening's index
  std::unique_ptr<Opening> m_opening;
  ChannelTable<Limit> m_limits;

  mutable std::mutex m_quickMutex;  // guards the next seven; never held across a client's call
  std::optional<Clients> m_clients;
  uint64_t m_clientsGeneration = 0;  // counts the replacements
  size_t m_callsIntoCurrent = 0;     // made outside an opening, into m_clients
  size_t m_callsIntoReplaced = 0;    // the same, into the clients that m_clients replaced
  std::condition_variable m_callEnded;
  bool m_testMode = false;  // of the latest opening
  std::string m_uploadFolder;
  CConstellationWorkerFinalize* m_finalize = nullptr;  // while it takes dats

  CZaQueue<CnMsgSection> m_sections;
  std::atomic<size_t> m_sectionsLeftOut = 0;  // since the last report of them
  std::mutex m_leftOutMutex;                  // guards the next one; taken on the write path
  std::map<DatKey, int64_t> m_leftOutDats;    // their latest section's start
  QueryDispatcher m_queries{*this};
  CWxThread m_thread;
};

}  // namespace fv
