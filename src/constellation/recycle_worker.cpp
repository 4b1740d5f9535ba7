/*
 * Runs a thread that wakes about once a second and starts the rounds that are due: trimming long
 * channels, checking the overview, and dumping statistics. The rounds take turns on this one
 * thread, so they never overlap. Both ways of trimming end in RecycleHour, which has the
 * controller delete the documents and then removes the folders from the store. A stop request is
 * looked at between channels, not within an hour's removal.
 */
#include "constellation/recycle_worker.h"

#include <algorithm>

#include "constellation/db_client.h"
#include "constellation/recycle_selection.h"
#include "constellation/source_files.h"
#include "constellation/store.h"
#include "foundation/check.h"
#include "foundation/notify.h"
#include "platform/file_system.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kRecycle;
constexpr std::chrono::milliseconds kPeriod(1000);
constexpr int64_t kSelectionPeriodMs = 20 * kMsPerMinute;
constexpr int64_t kOverviewPeriodMs = 30 * kMsPerMinute;

template <class Round>
void RunWhenDue(Stopwatch& sinceLast, int64_t periodMs, Round round) {
  if (sinceLast.ElapsedMs() <= periodMs) return;
  // Restarted before the round, so periods count from start to start, and a round that gives up
  // early waits a full period for its next try.
  sinceLast = Stopwatch();
  Guarded(round);
}

}  // namespace

CConstellationWorkerRecycle::CConstellationWorkerRecycle(CZaNotify& hub, const CnSettings& settings,
                                                         const CnDbClient& database,
                                                         const CnStore& store,
                                                         RecycleTarget& controller)
    : m_hub(hub),
      m_recycleOn(settings.recycleCondition > 0),
      m_dumpPeriodMs(settings.hostelDumpPeriodMs),
      m_database(database),
      m_store(store),
      m_controller(controller) {}

bool CConstellationWorkerRecycle::Start() {
  // With all clocks at zero, nothing is trimmed right after a start: the first selection comes
  // more than 20 minutes later.
  m_sinceSelection = m_sinceOverview = m_sinceDump = Stopwatch();
  return m_thread.Start("fv-cn-recycle", [this](ThreadSignals& signals) {
    while (signals.Wait(kPeriod)) RunDueRounds(signals);
  });
}

void CConstellationWorkerRecycle::RunDueRounds(const ThreadSignals& signals) {
  RunWhenDue(m_sinceSelection, kSelectionPeriodMs, [&] { TrimLongChannels(signals); });
  RunWhenDue(m_sinceOverview, kOverviewPeriodMs, [&] { CheckOverview(signals); });
  // A period of 0 turns the dump off. Without this test it would be due at practically every
  // wake-up.
  if (m_dumpPeriodMs != 0) {
    RunWhenDue(m_sinceDump, m_dumpPeriodMs, [this] { m_controller.DumpHostelStats(); });
  }
}

void CConstellationWorkerRecycle::TrimLongChannels(const ThreadSignals& signals) {
  std::vector<CnChannelSpan> rows = m_controller.CollectChannelSpans();
  // One `now` serves all rows, so that their retentions can be compared even if the hour changes
  // meanwhile.
  const RecordedHour now = RecordedHour::Now();
  for (CnChannelSpan& row : rows) row.retentionHours = RetentionOf(row, now);
  if (!MarkChannelsToTrim(rows, m_recycleOn)) {
    // With recycling off, finding no channel over its limit is the normal case. With it on, it
    // means that no channel reaches 24 hours, since the longest would have been marked.
    if (m_recycleOn) {
      m_hub.Notify(Here(kSourceFile, kLogOnly), "recycle worker: warning, no candidate to recycle");
    }
    return;
  }

  for (const CnChannelSpan& row : rows) {
    // A channel that has recorded nothing is shown as (0.00)->(0.00).
    m_hub.Notify(Here(kSourceFile, kLogOnly), "%c %s: %s, retention/limit = %d/%d",
                 row.marked ? 'R' : ' ', ToString(row.channel).c_str(),
                 ToString(row.hours.value_or(HourSpan())).c_str(), row.retentionHours,
                 row.limitHours);
  }
  for (const CnChannelSpan& row : rows) {
    if (signals.StopRequested()) break;
    // `hours` is set in a marked row: without hours the retention is 0, and a mark takes more than
    // a limit of at least 1, or at least 24 hours. Keep this in mind when changing the selection.
    if (row.marked) RecycleHour({row.channel, row.hours->oldest});
  }
  m_hub.Notify(Here(kSourceFile, kLogOnly));
}

int32_t CConstellationWorkerRecycle::RetentionOf(const CnChannelSpan& row,
                                                 const RecordedHour& now) {
  if (!row.hours) return 0;
  const auto& [oldest, newest] = *row.hours;
  // The cast cannot overflow for valid hours, as 1970 to 9999 has only some 70 million. An oldest
  // hour ahead of the clock is reported below and counts as 0, which keeps the channel from being
  // trimmed.
  if (oldest <= now) return static_cast<int32_t>(CnHoursBetween(oldest, now));
  m_hub.Notify(Here(kSourceFile, kConstellationRecycle), "%s, curr%s < oldest%s <= newest%s",
               ToString(row.channel).c_str(), ToString(now).c_str(), ToString(oldest).c_str(),
               ToString(newest).c_str());
  return 0;
}

void CConstellationWorkerRecycle::CheckOverview(const ThreadSignals& signals) {
  const auto overview = ListOverview();
  // A failed query must not pass for an empty collection, so the index check and the trimming both
  // wait for the next round.
  if (!overview) return;
  m_controller.CheckConsistency(*overview);
  if (m_recycleOn) TrimExtinctChannels(*overview, signals);
}

std::optional<OverviewList> CConstellationWorkerRecycle::ListOverview() {
  const Stopwatch stopwatch;
  const auto hours = m_database.FindAllHours();
  if (!hours) return std::nullopt;

  OverviewList overview;
  // The hours may come in any order, as AddHour widens the span at either end.
  for (const auto& [channel, hour] : *hours) AddHour(overview, channel, hour);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "update overview %zu in %s", hours->size(),
               DurationToString(stopwatch.ElapsedMs()).c_str());
  return overview;
}

void CConstellationWorkerRecycle::TrimExtinctChannels(const OverviewList& overview,
                                                      const ThreadSignals& signals) {
  const RecordedHour now = RecordedHour::Now();
  bool trimmed = false;
  for (const auto& [channel, span] : overview) {
    if (signals.StopRequested()) break;
    const int64_t idleHours = CnHoursBetween(span.newest, now);
    // Exactly 48 idle hours are enough. The count is negative when the newest hour lies ahead of
    // the clock, and such a channel is skipped too.
    if (idleHours < kExtinctAfterHours) continue;
    m_hub.Notify(Here(kSourceFile, kLogOnly), "X %s: %s", ToString(channel).c_str(),
                 DescribeAges(span, idleHours, now).c_str());
    // The newest hour stays until it is the last one, so a channel that remains idle is found
    // extinct again and loses an hour per round until it is empty.
    RecycleHour({channel, span.oldest});
    trimmed = true;
  }
  if (trimmed) m_hub.Notify(Here(kSourceFile, kLogOnly));
}

// A failed step does not stop those after it; it only turns the result in the closing line to
// Error.
void CConstellationWorkerRecycle::RecycleHour(const ChannelHour& oldest) {
  const std::string channel = ToString(oldest.channel);
  const std::string hour = ToString(oldest.hour);
  m_hub.Notify(Here(kSourceFile, kLogOnly), "recycle start : %s %s", channel.c_str(), hour.c_str());

  const HourDeletion deletion = m_controller.DeleteHour(oldest.channel, oldest.hour);
  bool ok = deletion.documentsDeleted;
  if (!ok) m_hub.Notify(Here(kSourceFile));

  // With the day's last hour the whole day folder goes, so that no empty one stays behind.
  const std::string dir = deletion.dayRemoved ? m_store.DayDir(oldest) : m_store.HourDir(oldest);
  if (!Removed(platform::RemoveTree(dir), dir)) ok = false;

  // Must follow the removal above, since the channel's folder cannot be empty before its last day
  // is gone.
  if (deletion.channelEmpty) {
    const std::string channelDir = m_store.ChannelDir(oldest.channel);
    if (Removed(platform::RemoveEmptyFolder(channelDir), channelDir)) {
      m_hub.Notify(Here(kSourceFile, kLogOnly), "\tremove empty %s", channel.c_str());
    } else {
      ok = false;
    }
  }
  m_hub.Notify(Here(kSourceFile, kLogOnly), "recycle finish: %s %s, result = %s", channel.c_str(),
               hour.c_str(), ok ? "OK" : "Error");
}

bool CConstellationWorkerRecycle::Removed(Status status, const std::string& path) {
  if (!status) m_hub.Notify(Here(kSourceFile, kBackEndError), "%s", path.c_str());
  return static_cast<bool>(status);
}

}  // namespace fv
