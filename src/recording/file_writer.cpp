#include "recording/file_writer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "foundation/resource_pools.h"
#include "host/parameters.h"
#include "recording/reports.h"
#include "recording/write_job.h"

namespace fv {

CFileWriter::CFileWriter(const RecordingServices& services, SectionSink& index,
                         FinishedDatSink& backEnd)
    : m_services(services),
      m_index(index),
      m_backEnd(backEnd),
      m_outputCounter(services.pools.statisticsEnabled) {}

bool CFileWriter::Start() {
  if (m_thread.IsStarted()) return false;
  m_failed = false;
  const Parameters& parameters = m_services.parameters;
  const size_t batchSize = std::max(parameters.FileWriterMsgSize, 1);
  const std::chrono::milliseconds period = IdlePause(parameters.FileWriterSleepMs);
  const auto procedure = [this, batchSize, period](ThreadSignals& signals) {
    while (signals.Wait(period)) ProcessQueue(batchSize);
    ProcessQueue(batchSize);
  };
  return m_thread.Start("fv-writer", procedure, parameters.FileWriterPriority);
}

void CFileWriter::Stop() {
  m_thread.Stop();
  m_queue.Clear();
  std::unique_lock lock(m_keptMutex);
  const auto kept = std::exchange(m_kept, {});
  lock.unlock();  // what they own is dropped outside the lock
}

void CFileWriter::KeepUntilStopped(KeepPlace& place, std::shared_ptr<const void> owner) noexcept {
  if (place.empty()) return;
  place.front() = std::move(owner);
  std::lock_guard lock(m_keptMutex);
  m_kept.splice(m_kept.end(), place);
}

bool CFileWriter::Post(WriteMsg&& msg) {
  if (!m_thread.IsStarted() || !m_queue.Push(std::move(msg))) return false;
  m_thread.Wake();
  return true;
}

void CFileWriter::ProcessQueue(size_t batchSize) {
  for (;;) {
    std::vector<WriteMsg> batch = m_queue.PopMany(batchSize);
    if (batch.empty()) break;
    m_batchRemainder = batch.size();
    for (WriteMsg& msg : batch) {
      ProcessMsg(std::move(msg));
      --m_batchRemainder;
    }
  }
  // There may be no memory for a batch, and a closing channel waits for its I-blocks.
  while (std::optional<WriteMsg> msg = m_queue.Pop()) ProcessMsg(std::move(*msg));
}

void CFileWriter::ProcessMsg(WriteMsg msg) {
  if (!m_failed) {
    // Whatever is thrown, the thread must live on: closing channels wait for their I-blocks.
    const std::optional<bool> done = Guarded([&] {
      return std::optional(WriteJob(m_services, {m_index, m_backEnd, m_outputCounter}, msg).Run());
    });
    if (!done) m_services.hub.Notify(Here(kFileWriterSource, NotifyKind::kWarning));
    m_failed = !done.value_or(false);
    if (!m_failed) msg.ticket.Confirm();
  }
  if (msg.type == WriteMsg::Type::kClose) {
    const auto busy = m_services.hub.MarkBusy(BusySlot::kDatWrite, msg.dat->info.locationID);
    msg.dat->file.reset();
  }
  msg = {};  // settles its ticket before the progress shows
  ++m_progress;
}

}  // namespace fv
