#include "constellation/constellation_ctrl.h"

#include <new>
#include <utility>

#include "constellation/opening.h"
#include "constellation/source_files.h"
#include "constellation/startup_repair.h"
#include "foundation/notify.h"
#include "platform/clock.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kController;
constexpr std::chrono::milliseconds kPeriod(10);
constexpr size_t kSectionBatchSize = 16;
constexpr size_t kQueryBatchSize = 64;
// The longest that each of sections, retries and dats takes before queries have their turn again,
// give or take one call into a client: a query waits for three such slices at most.
constexpr uint32_t kWorkSliceMs = 250;
// A stop waits for the database as long as a close waits for the writer.
constexpr uint32_t kLastDrainMs = 10000;

}  // namespace

CConstellationCtrl::CConstellationCtrl(CZaNotify& hub, const Parameters& parameters,
                                       ResourcePools& pools, HostServerRegistry& registry)
    : m_hub(hub), m_parameters(parameters), m_pools(pools), m_registry(registry) {}

CConstellationCtrl::~CConstellationCtrl() { Stop(); }

bool CConstellationCtrl::SetClients(IDocumentDatabase& database, IFileStore& store,
                                    const std::string& storeBaseFolder) {
  if (!ReplaceClients(database, store, storeBaseFolder)) return false;
  AwaitCallsIntoReplaced();
  return true;
}

bool CConstellationCtrl::ReplaceClients(IDocumentDatabase& database, IFileStore& store,
                                        const std::string& storeBaseFolder) {
  if (m_thread.IsStarted() || !CnStore::AcceptsBaseFolder(storeBaseFolder)) return false;
  Stop();
  std::lock_guard lock(m_quickMutex);
  m_clients = Clients{&database, &store, storeBaseFolder};
  ++m_clientsGeneration;
  m_callsIntoReplaced += std::exchange(m_callsIntoCurrent, 0);
  return true;
}

// The host may free the replaced clients as soon as this returns.
void CConstellationCtrl::AwaitCallsIntoReplaced() {
  std::unique_lock lock(m_quickMutex);
  if (m_callsIntoReplaced > 0) {
    m_hub.Notify(Here(kSourceFile, kLogOnly), "waiting for %zu calls into the replaced clients",
                 m_callsIntoReplaced);
  }
  m_callEnded.wait(lock, [&] { return m_callsIntoReplaced == 0; });
}

bool CConstellationCtrl::UseStore(const std::function<bool(const CnStore& store)>& use) {
  std::unique_lock lock(m_quickMutex);
  if (!m_clients) return false;
  const CnStore store(*m_clients->store, m_clients->storeBaseFolder, m_testMode);
  const uint64_t generation = m_clientsGeneration;
  ++m_callsIntoCurrent;
  lock.unlock();

  const bool result = Guarded([&] { return use(store); });
  lock.lock();
  --(generation == m_clientsGeneration ? m_callsIntoCurrent : m_callsIntoReplaced);
  m_callEnded.notify_all();
  return result;
}

std::optional<CConstellationCtrl::Clients> CConstellationCtrl::CurrentClients() const {
  std::lock_guard lock(m_quickMutex);
  return m_clients;
}

bool CConstellationCtrl::Open(LocationView locations) {
  Stop();
  try {
    std::unique_ptr<Opening> opening = MakeOpening(locations);
    std::lock_guard lock(m_mutex);
    m_opening = std::move(opening);
    return m_opening != nullptr;
  } catch (const std::bad_alloc&) {
    m_hub.Error(Here(kSourceFile, kWarning), errors::kMemoryExhausted);
    return false;
  }
}

std::unique_ptr<Opening> CConstellationCtrl::MakeOpening(LocationView locations) {
  const auto clients = CurrentClients();
  if (!clients) {
    m_hub.Error(Here(kSourceFile, kBackEndError), errors::kInvalidOperation,
                "Constellation clients are not set");
    return nullptr;
  }
  const CnSettings settings = CnSettings::From(m_parameters);
  const CnDbClient database(m_hub, *clients->database, settings.testMode);
  if (!database.Prepare(settings.clientLogLevel)) {
    m_hub.Error(Here(kSourceFile, kBackEndError), errors::kUnspecified);
  }

  if (locations.size() != 1) {
    m_hub.Error(Here(kSourceFile), errors::kInvalidParameter, "numLocationInfo");
    return nullptr;
  }
  const auto folders = CnFolders::In(RootPath(locations.front()));
  if (!folders) {
    m_hub.Error(Here(kSourceFile), errors::kInvalidParameter, "locationInfo");
    return nullptr;
  }
  folders->Create();
  const CnStore store(*clients->store, clients->storeBaseFolder, settings.testMode);
  CnStartupRepair repair(m_hub, m_registry, database, store,
                         {folders->location, folders->upload, folders->tmp, folders->cache});
  if (!repair.Run()) {
    m_hub.Error(Here(kSourceFile, kWarning), errors::kMemoryExhausted);
    return nullptr;
  }

  auto opening = std::make_unique<Opening>(
      Opening::Surroundings{m_hub, m_parameters, m_pools, m_recycle, *this}, settings, *folders,
      database, store);
  if (!opening->indexes.Load()) {
    m_hub.Error(Here(kSourceFile, kBackEndError), errors::kBackEndFailed,
                ("find in " + database.OverviewName()).c_str());
    return nullptr;
  }
  // Their hours are recorded, whether or not the overview has them yet.
  for (const CnUnindexedDat& dat : repair.Unindexed()) {
    opening->unindexed.Add(dat);
    if (!dat.isFaulty) {
      opening->indexes.FindOrAdd(dat.dat.chdef).AddHour(RecordedHour::Of(dat.dat.clock));
    }
  }
  std::lock_guard lock(m_quickMutex);
  m_testMode = settings.testMode;
  m_uploadFolder = folders->upload;
  return opening;
}

// Only Open and Stop change which opening there is, so Start and Stop reach its workers without
// the controller's lock. They must: a worker that is being stopped may be waiting for that lock.
bool CConstellationCtrl::Start() {
  if (!m_opening ||
      !m_thread.Start("fv-cn-ctrl", [this](ThreadSignals& signals) { Run(signals); }) ||
      !m_opening->fileCache.Start() || !m_opening->finalize.Start() ||
      !m_opening->recycle.Start()) {
    return false;
  }
  m_queries.Open(QueryDispatcher::Mode::kQueued);
  std::lock_guard lock(m_quickMutex);
  m_finalize = &m_opening->finalize;
  return true;
}

void CConstellationCtrl::Stop() {
  m_queries.Close();
  // The last drain of sections starts now, so that its bound holds whatever the workers take, and
  // so do the last passes of the workers that call the store; trimming begins no further hour.
  m_thread.RequestStop();
  if (m_opening) {
    m_opening->finalize.RequestStop();
    m_opening->fileCache.RequestStop();
    m_opening->recycle.RequestStop();
  }
  {
    std::lock_guard lock(m_quickMutex);
    m_finalize = nullptr;
    m_uploadFolder.clear();
  }
  if (m_opening) {
    m_opening->recycle.Stop();
    m_opening->finalize.Stop();
    m_opening->fileCache.Stop();
  }
  m_thread.Stop();
  m_queries.FailPending();
  // A section that came too late is in a dat that the next opening indexes anew.
  m_sections.Clear();
  ReportLeftOut(/*whenRoomAgain=*/false);
  {
    std::lock_guard lock(m_leftOutMutex);
    m_leftOutDats.clear();
  }

  std::lock_guard lock(m_mutex);
  m_opening.reset();
  m_limits.Clear();
}

void CConstellationCtrl::Run(ThreadSignals& signals) {
  do {
    // Sections between batches, so that a stream of queries cannot keep them from the database;
    // and queries between slices of work, so that a slow database cannot keep queries waiting.
    // Each kind of work has a slice of its own, so that none starves while another has plenty.
    const auto slice = [&signals] {
      return [&signals, sliceTick = platform::TickMs()] {
        return !signals.StopRequested() && platform::TickMs() - sliceTick < kWorkSliceMs;
      };
    };
    do {
      DrainSections(/*isLastDrain=*/false, slice());
      ReportLeftOut(/*whenRoomAgain=*/true);
      RetryDocuments(slice());
      ReindexDats(slice());
    } while (m_queries.ExecuteBatch(kQueryBatchSize).popped > 0);
  } while (signals.Wait(m_sections.Size() > 0 ? std::chrono::milliseconds(0) : kPeriod));

  // A slow database must not hold up the stop for long. The dat of a section that is not in by
  // then is marked once it is uploaded, or is still in the upload folder: the next start makes its
  // documents either way.
  const uint32_t stopTick = platform::TickMs();
  DrainSections(/*isLastDrain=*/true, [&] { return platform::TickMs() - stopTick < kLastDrainMs; });
  m_queries.Drain();
}

// Only what is queued now, and only while `mayGoOn`, so that a database that falls behind cannot
// keep queries waiting. A batch that is taken is handled whole, except when the stop's time is up:
// the rest is then left to the next start, which indexes the dats anew.
void CConstellationCtrl::DrainSections(bool isLastDrain, const MayGoOn& mayGoOn) {
  for (size_t batches = m_sections.Size() / kSectionBatchSize + 1; batches > 0; --batches) {
    if (!mayGoOn()) return;
    const std::vector<CnMsgSection> batch = m_sections.PopMany(kSectionBatchSize);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (isLastDrain && !mayGoOn()) return;
      if (Guarded([&] { return OnSectionMsg(batch[i]); })) continue;
      m_hub.Notify(Here(kSourceFile), "(%d) %zu %zu", isLastDrain, i, batch.size());
    }
  }
}

bool CConstellationCtrl::OnSectionMsg(const CnMsgSection& section) {
  if (!section.IsPlausible()) {
    m_hub.Notify(Here(kSourceFile), "%s", ToString(section.channel).c_str());
    return false;
  }
  std::lock_guard lock(m_mutex);
  const IdxItem item = section.ToIdxItem();
  const ZaFileInfo dat = DatOf(item, section.channel);

  // The section is indexed even so: the store may be back by the time its dat is finished, and
  // one missing document would make all of that dat unreadable. While the store's folder is away
  // every section fails so, and the host hears of it once, until folders can be made again.
  const bool hasDirs = m_opening->store.MakeDirs(dat);
  if (!hasDirs) {
    const bool isNewOutage = !std::exchange(m_opening->storeDirsFail, true);
    m_hub.Notify(Here(kSourceFile, isNewOutage ? kBackEndError : kLogOnly), "%s",
                 m_opening->store.DatPath(dat).value_or("").c_str());
  } else {
    m_opening->storeDirsFail = false;
  }

  TakeLeftOutLocked();
  m_opening->unindexed.NoteDatStart(section.channel, section.datId);
  // The documents of such a dat are made from its tail, and may be in already.
  if (!m_opening->unindexed.Contains(dat)) {
    InsertLocked(section, /*mayBeIn=*/m_opening->reindexed.contains(KeyOf(dat)));
  }
  const ChannelHour recorded{section.channel, RecordedHour::Of(dat.clock)};
  const bool isNewHour = m_opening->indexes.FindOrAdd(section.channel).AddSection(item);
  // Until its overview is in, the hour cannot be found after a restart. The insert that was given
  // up may have reached the database all the same.
  const bool wasGivenUp = m_opening->ledger.IsHourMissing(recorded);
  if (isNewHour || wasGivenUp) InsertLocked(recorded, /*mayBeIn=*/wasGivenUp);
  return true;
}

// While documents wait, the database is taken to be down: a new one joins them without a try of
// its own, so that an outage costs one report and one call per round, not per document. Only one
// that would find no room is tried at once, since the database may be back.
void CConstellationCtrl::InsertLocked(const CnDocument& document, bool mayBeIn) {
  CnRetryQueue& retries = m_opening->retries;
  const bool isFirstToWait = retries.Size() == 0;
  if ((isFirstToWait || retries.IsFull()) && InsertNowLocked(document, mayBeIn)) return;
  if (const auto* recorded = std::get_if<ChannelHour>(&document)) {
    m_opening->ledger.NoteHourPending(*recorded);
  }
  if (!retries.Add(document, platform::TickMs())) {
    GiveUpLocked(document);
  } else if (isFirstToWait) {
    ReportWaitingLocked();
  }
}

// A retry replaces, since a failed insert may have reached the database after all, and two equal
// documents of a section would make its dat unreadable.
bool CConstellationCtrl::InsertNowLocked(const CnDocument& document, bool mayBeIn) {
  const CnDbClient& database = m_opening->database;
  CnDocumentLedger& ledger = m_opening->ledger;
  constexpr auto kQuiet = CnDbClient::OnRefusal::kQuiet;  // the rounds report
  if (const auto* section = std::get_if<CnMsgSection>(&document)) {
    if (!(mayBeIn ? database.ReplaceSection(*section) : database.InsertSection(*section, kQuiet))) {
      return false;
    }
    ledger.NoteSection(*section);
    return true;
  }
  const auto& recorded = std::get<ChannelHour>(document);
  if (!(mayBeIn ? database.ReplaceHour(recorded) : database.InsertHour(recorded, kQuiet))) {
    return false;
  }
  ledger.NoteHourIn(recorded);
  return true;
}

// What is given up is made at the next start, from the dat. The next round's report counts it.
void CConstellationCtrl::GiveUpLocked(const CnDocument& document) {
  if (const auto* section = std::get_if<CnMsgSection>(&document)) {
    const ZaFileInfo dat = DatOf(section->ToIdxItem(), section->channel);
    m_opening->ledger.NoteLost(dat);
    m_opening->unindexed.Add({.dat = dat, .lastStartMs = section->startClock});
  } else {
    m_opening->ledger.NoteHourMissing(std::get<ChannelHour>(document));
  }
  ++m_opening->givenUp.count;
  m_opening->givenUp.latest = {ChannelOf(document), HourOf(document)};
}

void CConstellationCtrl::RetryDocuments(const MayGoOn& mayGoOn) {
  std::lock_guard lock(m_mutex);
  const CnRetryQueue::Round round = m_opening->retries.RetryDue(
      platform::TickMs(),
      [&](const CnDocument& document) { return InsertNowLocked(document, /*mayBeIn=*/true); },
      mayGoOn);
  if (round == CnRetryQueue::Round::kRefused ||
      (round == CnRetryQueue::Round::kDone && m_opening->givenUp.count > 0)) {
    ReportWaitingLocked();
  }
}

void CConstellationCtrl::ReportWaitingLocked() {
  const auto describe = [](const ChannelHour& recorded) {
    return ToString(recorded.channel) + " " + ToString(recorded.hour);
  };
  const CnRetryQueue& retries = m_opening->retries;
  const std::string oldest =
      retries.Size() == 0
          ? std::string("none")
          : describe({ChannelOf(retries.Waiting().front()), HourOf(retries.Waiting().front())});
  Opening::GivenUp& givenUp = m_opening->givenUp;
  m_hub.Notify(Here(kSourceFile, kBackEndError),
               "%zu documents wait, the oldest of %s, next try in %u ms; %zu given up for the "
               "next start%s",
               retries.Size(), oldest.c_str(), retries.DelayMs(), givenUp.count,
               givenUp.count > 0 ? (", the latest of " + describe(givenUp.latest)).c_str() : "");
  givenUp.count = 0;
}

// An answer that a failed find cut short would pass for footage that is not there.
// Runs on the controller's thread only. A section may have found the queue full since this
// thread last looked, while it worked on something else: its dat is known to lack it before the
// query reads.
bool CConstellationCtrl::Execute(IdxQueryMsg& msg) {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return false;
  TakeLeftOutLocked();
  const uint64_t failedBefore = m_opening->documents.FailedFinds();
  return msg.Run(m_opening->indexes.Find(msg.Channel()), m_opening->readCache) &&
         m_opening->documents.FailedFinds() == failedBefore;
}

std::optional<std::vector<ChannelListRow>> CConstellationCtrl::GetChannelList() {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return std::vector<ChannelListRow>();
  const uint64_t failedBefore = m_opening->documents.FailedFinds();
  std::vector<ChannelListRow> rows = m_opening->indexes.GetChannelList();
  if (m_opening->documents.FailedFinds() != failedBefore) return std::nullopt;
  return rows;
}

std::vector<uint64_t> CConstellationCtrl::GetServerIdList() {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return {};
  return m_opening->indexes.GetServerIdList();
}

std::optional<std::vector<_ZATIME>> CConstellationCtrl::GetRecordDays(
    std::span<const ChannelKey> channels, const std::optional<_ZATIME>& firstDay,
    int32_t biasMinutes) {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return std::vector<_ZATIME>();
  return m_opening->indexes.GetRecordDays(channels, firstDay, biasMinutes);
}

std::optional<std::vector<bool>> CConstellationCtrl::HasRecord(std::span<const ChannelKey> channels,
                                                               const _ZATIME& begin,
                                                               const _ZATIME& end) {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return std::nullopt;
  return m_opening->indexes.HasRecord(channels, begin, end);
}

bool CConstellationCtrl::CnCopyDatFromStore(const std::string& datFileName,
                                            const std::string& folder) {
  return UseStore([&](const CnStore& store) { return store.CopyDatTo(folder, datFileName); });
}

// A database that cannot keep up must not cost the recorder its memory. A section left out here
// leaves its dat without a document, so the dat is marked when it is uploaded, and the run makes
// its documents from the dat, or else the next start does: the section is in hand. Only its dat is
// kept, and only the first is reported, since one report per section would flood the host for as
// long as the database stays slow.
bool CConstellationCtrl::MirrorSection(const SectionInfo& section) {
  const size_t queued = m_sections.Size();
  if (queued < kMaxQueuedSections) return m_sections.Push(CnMsgSection::From(section));
  if (m_sectionsLeftOut++ == 0) {
    m_hub.Notify(Here(kSourceFile, kBackEndError),
                 "%zu sections wait for the database: the dats of those that come now are "
                 "indexed anew once they are finished",
                 queued);
  }
  const CnMsgSection leftOut = CnMsgSection::From(section);
  const ZaFileInfo dat = DatOf(leftOut.ToIdxItem(), leftOut.channel);
  std::lock_guard lock(m_leftOutMutex);
  int64_t& lastStartMs = m_leftOutDats.try_emplace(KeyOf(dat), leftOut.startClock).first->second;
  lastStartMs = std::max(lastStartMs, leftOut.startClock);
  return true;
}

// The dats of the sections that found the queue full are indexed anew, and until then no query
// passes over them. Each section left out has left its dat's key and its own start here.
void CConstellationCtrl::TakeLeftOutLocked() {
  std::map<DatKey, int64_t> leftOut;
  {
    std::lock_guard lock(m_leftOutMutex);
    leftOut.swap(m_leftOutDats);
  }
  for (const auto& [key, lastStartMs] : leftOut) {
    const auto& [channel, datId, seq] = key;
    const ZaFileInfo dat =
        DatOf(CnMsgSection{.channel = channel, .datId = datId, .datSeq = static_cast<int64_t>(seq)}
                  .ToIdxItem(),
              channel);
    m_opening->ledger.NoteLost(dat);
    m_opening->unindexed.Add({.dat = dat, .lastStartMs = lastStartMs});
    // Its overview comes with its documents.
    m_opening->indexes.FindOrAdd(channel).AddHour(RecordedHour::Of(dat.clock));
  }
}

void CConstellationCtrl::ReportLeftOut(bool whenRoomAgain) {
  if (whenRoomAgain && m_sections.Size() >= kMaxQueuedSections / 2) return;
  if (const size_t leftOut = m_sectionsLeftOut.exchange(0); leftOut > 0) {
    m_hub.Notify(Here(kSourceFile, kBackEndError),
                 "%zu sections were left out of the queue, and their dats are indexed anew",
                 leftOut);
  }
}

// Once the database answers: the documents of the dats that lack some, from a sound copy. Each
// failed round is one report. Copies are read, and fetched, without the controller lock; only this
// thread changes the opening, and its reindexer is this thread's own.
void CConstellationCtrl::ReindexDats(const MayGoOn& mayGoOn) {
  using Key = CnUnindexedDats::Key;
  using Round = CnUnindexedDats::Round;
  CnUnindexedDats& unindexed = m_opening->unindexed;
  const uint32_t nowTick = platform::TickMs();
  std::vector<Key> order;
  {
    std::lock_guard lock(m_mutex);
    TakeLeftOutLocked();
    if (!unindexed.IsDue(nowTick)) return;
    order = unindexed.RoundOrder();
  }
  Round round = Round::kDone;
  std::optional<Key> lastTried;
  for (const Key& key : order) {
    if (!mayGoOn()) {
      round = Round::kCutShort;
      break;
    }
    lastTried = key;
    const Tried tried =
        Guarded([&] { return std::optional(ReindexDat(key, mayGoOn)); }).value_or(Tried::kFailed);
    if (tried == Tried::kCutShort) {
      round = Round::kCutShort;
      break;
    }
    if (tried != Tried::kDone) round = Round::kFailed;
    if (tried == Tried::kDatabaseFailed) break;  // it is down for the others too
  }
  std::lock_guard lock(m_mutex);
  unindexed.EndRound(round, nowTick, lastTried);
  if (round == Round::kFailed) {
    m_hub.Notify(Here(kSourceFile, kBackEndError),
                 "the documents of %zu dats wait to be made anew, next try in %u ms",
                 unindexed.Size(), unindexed.DelayMs());
  }
}

// kDone also when there was nothing to do yet.
CConstellationCtrl::Tried CConstellationCtrl::ReindexDat(const CnUnindexedDats::Key& key,
                                                         const MayGoOn& mayGoOn) {
  using Found = CnDatReindexer::Found;
  using Outcome = CnDatReindexer::Outcome;
  std::optional<CnUnindexedDat> copy;
  {
    std::lock_guard lock(m_mutex);
    if (const CnUnindexedDat* dat = m_opening->unindexed.Find(key)) copy = *dat;
  }
  if (!copy) return Tried::kDone;
  CnDatReindexer& reindexer = m_opening->reindexer;
  const bool isUnmarked = m_opening->ledger.IsUnmarked(copy->dat);
  const Found found = reindexer.Read(*copy, isUnmarked);
  if (found == Found::kNotMarked) return Tried::kDone;
  if (found == Found::kNoCopy) return Tried::kFailed;

  std::lock_guard lock(m_mutex);
  CnUnindexedDat* dat = m_opening->unindexed.Find(key);
  if (dat == nullptr) {  // its hour has gone meanwhile
    reindexer.DropFetchedCopy(copy->dat);
    return Tried::kDone;
  }
  if (found == Found::kFaulty) dat->isFaulty = true;
  const Outcome outcome = dat->isFaulty ? reindexer.DeleteDocumentsAndDat(*dat)
                                        : reindexer.MakeDocuments(*dat, mayGoOn);
  if (outcome == Outcome::kCutShort) return Tried::kCutShort;
  reindexer.DropFetchedCopy(dat->dat);
  if (outcome == Outcome::kDatabaseFailed) return Tried::kDatabaseFailed;
  OnReindexedLocked(*dat);
  if (isUnmarked) m_opening->ledger.Forget(dat->dat);
  m_opening->unindexed.Remove(key);
  return Tried::kDone;
}

void CConstellationCtrl::OnReindexedLocked(const CnUnindexedDat& dat) {
  m_opening->itemCache.Remove(dat.dat.chdef);
  if (CConstellationIndex* index = m_opening->indexes.Find(dat.dat.chdef)) index->ForgetDatIds();
  if (dat.isFaulty) return;
  m_opening->reindexed.insert(KeyOf(dat.dat));
  m_opening->indexes.FindOrAdd(dat.dat.chdef).AddHour(RecordedHour::Of(dat.dat.clock));
  m_hub.Notify(Here(kSourceFile, kLogOnly), "[OK]: documents are made anew: %s %s",
               ToString(dat.dat.chdef).c_str(), ToString(dat.dat.clock).c_str());
}

std::string CConstellationCtrl::UploadFolder() const {
  std::lock_guard lock(m_quickMutex);
  return m_uploadFolder;
}

HandOver CConstellationCtrl::PostFinishedFile(const ZaFileInfo& dat) {
  std::lock_guard lock(m_quickMutex);
  if (m_finalize == nullptr) {
    m_hub.Notify(Here(kSourceFile));
    return HandOver::kNotRunning;
  }
  return m_finalize->Post(dat) ? HandOver::kAccepted : HandOver::kQueueFull;
}

bool CConstellationCtrl::SetTimeSpanLimit(const ChannelKey& channel, int32_t limitHours,
                                          bool recording) {
  std::lock_guard lock(m_mutex);
  const bool stored = Guarded([&] {
    if (m_opening) {
      m_hub.Notify(Here(kSourceFile, kLogOnly), "%s: %s, timeSpanLimit=%d",
                   recording ? "Enable " : "Disable", ToString(channel).c_str(), limitHours);
      if (CConstellationIndex* index = m_opening->indexes.Find(channel)) {
        index->SetActive(recording);
      }
    }
    if (recording || limitHours > 0) {
      m_limits.FindOrInsert(channel) = {limitHours, recording};
    } else {
      m_limits.Erase(channel);
    }
    return true;
  });
  if (!stored) m_hub.Notify(Here(kSourceFile, kWarning));
  return stored;
}

std::vector<CnChannelSpan> CConstellationCtrl::CollectChannelSpans() {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return {};
  std::vector<CnChannelSpan> rows;
  for (const auto& [channel, limit] : m_limits) {
    const CConstellationIndex* index = m_opening->indexes.Find(channel);
    rows.push_back({channel, limit.hours, index != nullptr ? index->Days().Span() : std::nullopt});
  }
  return rows;
}

HourDeletion CConstellationCtrl::DeleteHour(const ChannelKey& channel, const RecordedHour& hour) {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return {.documentsDeleted = false};
  HourDeletion deletion = m_opening->indexes.DeleteHour(channel, hour);
  m_opening->retries.DropUpTo({channel, hour});
  m_opening->unindexed.DropUpTo({channel, hour});
  std::erase_if(m_opening->reindexed, [&](const DatKey& key) {
    return std::get<0>(key) == channel && RecordedHour::OfMs(std::get<1>(key)) <= hour;
  });
  m_opening->ledger.ForgetUpTo({channel, hour});
  const Limit* limit = m_limits.Find(channel);
  if (deletion.channelEmpty && limit != nullptr && !limit->recording) m_limits.Erase(channel);
  deletion.documentsDeleted = m_opening->database.DeleteHoursUpTo({channel, hour});
  return deletion;
}

// The hours whose overviews wait for the database are recorded all the same.
void CConstellationCtrl::CheckConsistency(const OverviewList& overview) {
  std::lock_guard lock(m_mutex);
  if (!m_opening) return;
  OverviewList withWaiting = overview;
  for (const CnDocument& document : m_opening->retries.Waiting()) {
    const auto* recorded = std::get_if<ChannelHour>(&document);
    if (recorded != nullptr) AddHour(withWaiting, recorded->channel, recorded->hour);
  }
  m_opening->unindexed.ForEach([&](const CnUnindexedDat& dat) {
    if (!dat.isFaulty) AddHour(withWaiting, dat.dat.chdef, RecordedHour::Of(dat.dat.clock));
  });
  m_opening->indexes.CheckConsistency(withWaiting);
}

void CConstellationCtrl::DumpHostelStats() {
  std::lock_guard lock(m_mutex);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "constellation cache hostel: %s",
               m_opening ? m_opening->itemCache.FormatStats().c_str() : "none");
}

}  // namespace fv
