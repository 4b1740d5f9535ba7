/*
 * Counts the files that repair has been given and has done with, and times how long it has shown
 * no sign of life, all under one mutex. Expect raises the totals; BeginMessage raises the limit
 * for the done counts, and EndMessage lifts them to that limit. Both sides size a message by the
 * same rule, so the done counts meet the totals once each expected message has begun and ended.
 */
#include "tools/repair/repair_progress.h"

#include "storage/listing/repair_request.h"

namespace fv {
namespace {

constexpr int64_t kFinishedAfterMs = 60 * kMsPerSecond;
constexpr int64_t kBlockedAfterMs = 30 * kMsPerSecond;

// A day of dats without idx file is given a new one.
size_t IdxFilesOf(const ZaRepairMsg& message) {
  // Three dats without idx file count as one idx item; a message with neither counts as none.
  const bool getsNewIdx = message.idxFiles.empty() && !message.datFiles.empty();
  return getsNewIdx ? 1 : message.idxFiles.size();
}

}  // namespace

void RepairProgress::Expect(const ZaRepairMsg& message) {
  std::lock_guard lock(m_mutex);
  m_counts.datsTotal += message.datFiles.size();
  m_counts.idxTotal += IdxFilesOf(message);
}

RepairCounts RepairProgress::Counts() const {
  std::lock_guard lock(m_mutex);
  return m_counts;
}

RepairProgress::Verdict RepairProgress::Judge() const {
  std::lock_guard lock(m_mutex);
  const uint32_t idleMs = m_sinceProgress.ElapsedMs();
  if (m_counts.AllDone()) {
    return {idleMs > kFinishedAfterMs, std::nullopt};
  }
  // Between two messages no location is current, so a long silence there blames none.
  return {false, idleMs > kBlockedAfterMs ? m_currentLocation : std::nullopt};
}

void RepairProgress::Touch() {
  std::lock_guard lock(m_mutex);
  m_sinceProgress = Stopwatch();
}

bool RepairProgress::Proceed() {
  Touch();
  return !IsCancelled();
}

void RepairProgress::BeginMessage(const ZaRepairMsg& message) {
  std::lock_guard lock(m_mutex);
  m_sinceProgress = Stopwatch();
  m_currentLocation = message.locationId;
  m_datsBegun += message.datFiles.size();
  m_idxBegun += IdxFilesOf(message);
}

void RepairProgress::CountDat() {
  std::lock_guard lock(m_mutex);
  // The limit holds when a dat is counted twice: with 3 dats begun, a fourth call leaves the count
  // at 3.
  if (m_counts.datsDone < m_datsBegun) ++m_counts.datsDone;
}

void RepairProgress::CountRemainingDats() {
  std::lock_guard lock(m_mutex);
  m_sinceProgress = Stopwatch();
  m_counts.datsDone = m_datsBegun;
}

void RepairProgress::EndMessage() {
  std::lock_guard lock(m_mutex);
  m_sinceProgress = Stopwatch();
  m_currentLocation.reset();
  m_counts.datsDone = m_datsBegun;
  m_counts.idxDone = m_idxBegun;
}

}  // namespace fv
