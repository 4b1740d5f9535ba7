#include "recording/receiver_channel.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "foundation/check.h"
#include "foundation/resource_pools.h"
#include "foundation/time.h"
#include "host/parameters.h"
#include "recording/file_writer.h"
#include "recording/input_frame.h"
#include "recording/reminder_worker.h"
#include "recording/reports.h"

namespace fv {
namespace {

// A shortage of memory that a channel has told the host of lasts until it has dropped nothing for
// this long.
constexpr uint32_t kShortageOverAfterMs = kMsPerMinute;

constexpr ReportSite kUnfinishedPacket{kChannelSource, 241, NotifyKind::kLogOnly};
constexpr ReportSite kLastCommitFailed{kChannelSource, 255};
constexpr ReportSite kCloseFailed{kChannelSource, 262};
constexpr ReportSite kLastSectionFailed{kChannelSource, 1148};
constexpr ReportSite kLastSectionFailedWithBuffer{kChannelSource, 1172};
constexpr ReportSite kMisaligned{kChannelSource, 1382, NotifyKind::kIBlockMisaligned};
constexpr ReportSite kNotBuffered{kChannelSource, 1394};

constexpr SectionChain::Sites kCommitSites{.begin = {kChannelSource, 1414},
                                           .addFirst = {kChannelSource, 1419},
                                           .add = {kChannelSource, 1430},
                                           .end = {kChannelSource, 1439},
                                           .beginNext = {kChannelSource, 1449},
                                           .addToNext = {kChannelSource, 1454}};

// A file writer that finishes no message in this time is taken to hang in a system call. However
// long its backlog, it finishes a message far sooner.
constexpr std::chrono::milliseconds kWriterStallLimit(10'000);

constexpr int32_t kMostIBlocks = 1024;
constexpr uint64_t kReservePerChannel = kMiB;
constexpr uint64_t kMostReservePerMiB = kMiB / 4;

size_t AtLeast(int32_t minimum, int32_t value) { return std::max(minimum, value); }

// A channel's I-blocks are all made when it opens, and outside the memory budget.
size_t IBlockCount(int32_t parameter) { return std::clamp(parameter, 1, kMostIBlocks); }

// Any I-block fits the tables of an empty section.
ZaIBlockPool MakePool(const RecordingServices& services, int32_t count) {
  const Parameters& parameters = services.parameters;
  const IBlockCapacity capacity{AtLeast(0, parameters.MaxIBlockSize),
                                MaxFramesPerSection(parameters)};
  return {*services.pools.blockAllocator, capacity, IBlockCount(count),
          AtLeast(0, parameters.UntrimmedIBlockCount)};
}

// Frames leave the last of the budget to the sections, files and index items that they need on
// their way to the disk. Otherwise a full budget would have every section abandoned, and an old dat
// recycled for each.
bool HasMemoryFor(const RecordingServices& services, const InputFrame& frame) {
  const Parameters& parameters = services.parameters;
  const uint64_t reserve = std::min(parameters.MaxChannelCount * kReservePerChannel,
                                    parameters.MaxMemoryUsed * kMostReservePerMiB);
  const MemoryUsage blocks = services.pools.blockAllocator->Usage();
  const uint64_t idleBytes = blocks.allocatedBytes - blocks.usedBytes;
  return services.pools.budget.Left() + idleBytes >= reserve + frame.StoredSize();
}

}  // namespace

ReceiverChannel::ReceiverChannel(const RecordingServices& services, CFileWriter& writer,
                                 CZaSectionCtrl& sectionCtrl, CReminderWorker& reminder,
                                 const ChannelKey& channel, uint32_t codec,
                                 const SectionLabel& label)
    : m_services(services),
      m_writer(writer),
      m_sectionCtrl(sectionCtrl),
      m_reminder(reminder),
      m_channel(channel),
      m_codec(codec),
      m_label(label),
      m_inputCounter(services.pools.statisticsEnabled),
      m_inputPool(MakePool(services, services.parameters.NumIBlock)),
      m_reloadPool(MakePool(services, services.parameters.NumIBlockReminder)),
      m_sections(services.hub, sectionCtrl, channel),
      m_buffer(services, channel, label) {
  m_waiting.reserve(IBlockCount(services.parameters.NumIBlock));
}

FV_WriteResult ReceiverChannel::WriteFrame(const FV_Frame& frame) {
  const std::optional<InputFrame> parsed = ParseFrame(frame, m_codec);
  if (!parsed || !m_open) return FV_WriteResult::kRefused;
  std::lock_guard lock(m_mutex);
  if (!m_open) return FV_WriteResult::kRefused;

  const FV_WriteResult result = TakeLocked(*parsed);
  if (result != FV_WriteResult::kBusy) m_inputCounter.AddRead(frame.size);
  if (result == FV_WriteResult::kDropped) m_inputCounter.AddWrite(frame.size);
  return result;
}

FV_WriteResult ReceiverChannel::TakeLocked(const InputFrame& frame) {
  if (m_sectionCtrl.WriterHasFailed()) return FV_WriteResult::kDropped;
  if (frame.isKey) {
    if (m_current && m_packetComplete) EndShortageIfOverLocked();
    CommitIBlockLocked();
    EndSectionIfDueLocked(frame.time);
    if (!BeginIBlockLocked(frame.time)) return FV_WriteResult::kBusy;
    if (!HasDatLocked()) m_current.reset();
  }
  if (!m_current || !m_packetComplete) return FV_WriteResult::kDropped;

  const uint32_t stepMs = StepOfLocked(frame);
  const bool fits = m_current->HasRoomFor(frame, stepMs);
  m_packetComplete = fits && HasMemoryFor(m_services, frame) && m_current->Append(frame, stepMs);
  if (!m_packetComplete) {
    if (fits) NoteShortOfMemoryLocked();
    ReportChannel(m_services.hub, Here(kChannelSource), m_channel, "%zu %zu",
                  m_current->data.Size(), frame.payload.size());
    if (frame.isKey) m_current.reset();
    return FV_WriteResult::kDropped;
  }
  if (!frame.isAudio) m_previousVideoFrame = frame.time;
  return FV_WriteResult::kTaken;
}

// The host hears of a shortage once. It is over when the channel records a whole I-block a minute
// or more after its last drop: a budget too small for the channels, or a disk that is behind,
// would otherwise report every frame, or every few I-blocks.
void ReceiverChannel::NoteShortOfMemoryLocked() {
  m_lastShortTickMs = platform::TickMs();
  if (std::exchange(m_shortOfMemory, true)) return;
  ReportChannel(m_services.hub, Here(kChannelSource, NotifyKind::kError), m_channel,
                "frames are dropped for want of memory");
}

void ReceiverChannel::EndShortageIfOverLocked() {
  if (m_shortOfMemory && platform::TickMs() - m_lastShortTickMs >= kShortageOverAfterMs) {
    m_shortOfMemory = false;
  }
}

bool ReceiverChannel::BeginIBlockLocked(const _ZATIME& start) {
  m_current = m_inputPool.Acquire();
  if (!m_current) return false;
  m_current->channel = m_channel;
  m_current->codec = m_codec;
  m_current->start = start;
  m_currentIsRecorded = !m_preRecording;
  m_packetComplete = true;
  return true;
}

// Frames that cannot be written are not taken. The dat is asked for with the I-block that is
// written next: while I-blocks wait behind the buffer they go first, and ask for their own. One
// begun for a later I-block could not take them, and the second dat would cost the oldest
// recording.
bool ReceiverChannel::HasDatLocked() const {
  if (!m_currentIsRecorded || m_replaying) return true;
  return m_sectionCtrl.HasDatFor(SectionCreationInfo(*m_current, m_label));
}

uint32_t ReceiverChannel::StepOfLocked(const InputFrame& frame) const {
  if (frame.ownStepMs) return *frame.ownStepMs;
  const uint64_t stepMs = ZaTimeDiff64(m_previousVideoFrame.value_or(frame.time), frame.time);
  return static_cast<uint32_t>(std::min<uint64_t>(stepMs, std::numeric_limits<int32_t>::max()));
}

// A failure is reported and costs the I-block; the channel goes on.
bool ReceiverChannel::CommitIBlockLocked() {
  ReplayIsOverLocked();  // also without an I-block: those that wait may hold the whole pool
  if (!m_current) return true;
  IBlockPtr iblock = std::move(m_current);
  const size_t size = iblock->data.Size();
  if (size % kDatAlignment != 0) {
    return ReportChannel(m_services.hub, kMisaligned, m_channel, "%zu", size);
  }
  if (size == 0 || !iblock->FitsFreshDat()) {
    return ReportChannel(m_services.hub, Here(kChannelSource), m_channel, "%zu", size);
  }

  if (!m_currentIsRecorded) return BufferLocked(*iblock);
  if (m_replaying) {
    m_waiting.push_back(std::move(iblock));
    return true;
  }
  if (!RecordLocked(std::move(iblock))) return false;
  // When pre-recording began during this I-block, none will follow it.
  return !m_preRecording || m_sections.End(DatAfterSection::kKeepOpen) || Fail(kCommitSites.end);
}

bool ReceiverChannel::BufferLocked(const ZaIBlock& iblock) {
  if (m_buffer.HoldsLaterThan(iblock.start)) m_buffer.Clear();  // the clock has been set back
  if (m_buffer.AddIBlock(iblock)) return true;
  m_inputCounter.AddWrite(iblock.data.Size());
  m_bufferLostIBlock = true;
  return Fail(kNotBuffered);
}

bool ReceiverChannel::RecordLocked(IBlockPtr iblock) {
  const size_t size = iblock->data.Size();
  if (m_sections.Add(std::move(iblock), m_label, kCommitSites)) return true;
  m_inputCounter.AddWrite(size);
  return false;
}

// Only an ended section can be queried, so it does not wait for the next I-block to be complete.
void ReceiverChannel::EndSectionIfDueLocked(const _ZATIME& nextStart) {
  if (m_replaying) return;
  const uint64_t minDurationMs = AtLeast(0, m_services.parameters.MinDurationInSection);
  if (!m_sections.EndIfDue(nextStart, minDurationMs)) Fail(kCommitSites.end);
}

bool ReceiverChannel::SetPreRecording(bool on) {
  if (!m_open) return false;
  std::lock_guard control(m_controlMutex);
  if (!m_open) return false;
  return on ? StartPreRecording() : StartRecording();
}

bool ReceiverChannel::StartPreRecording() {
  std::lock_guard lock(m_mutex);
  if (m_preRecording) return true;
  if (!m_buffer.Open()) return false;
  m_preRecording = m_bufferEnabled = true;
  // The reminder worker holds the sections; they are ended once it is done.
  if (!m_replaying && !m_sections.End(DatAfterSection::kKeepOpen)) Fail(kCommitSites.end);
  return true;
}

// The worker writes while the host goes on. Only a switch back and forth while it writes waits for
// it, so that no I-block is recorded before an earlier one.
bool ReceiverChannel::StartRecording() {
  std::unique_lock lock(m_mutex);
  // A disk that does not answer leaves the channel pre-recording, and the host may try again.
  if (!AwaitReplayLocked(lock)) return false;
  m_preRecording = false;
  m_currentIsRecorded = true;
  // Frames that WriteFrame took are missing from what is now recorded, so the close must not
  // confirm them. A buffer that is only discarded loses nothing that was promised.
  if (std::exchange(m_bufferLostIBlock, false)) m_sections.Ledger().NoteLoss();
  std::unique_ptr<PreRecord> preRecord = m_buffer.TakeForRecording();
  if (!preRecord) return true;
  m_replaying =
      m_reminder.Post(m_channel, std::move(preRecord), m_reloadPool, m_sections, m_replay);
  // The buffer's frames were taken, so the close must not confirm them now that they are gone.
  if (!m_replaying) m_sections.Ledger().NoteLoss();
  return m_replaying;
}

// While the worker writes the buffer it has the sections, and the I-blocks recorded meanwhile wait
// behind it. Whoever finds it done first records them: a commit, a switch or a close. True once it
// is done, and at once when it was handed nothing.
bool ReceiverChannel::ReplayIsOverLocked() {
  if (m_replaying && m_replay.IsDone()) CatchUpLocked();
  return !m_replaying;
}

// Live frames are taken meanwhile. The worker is as slow as the disk, so the wait gives up only as
// the close gives up on the writer: when neither has moved for the writer's stall limit.
bool ReceiverChannel::AwaitReplayLocked(std::unique_lock<std::mutex>& lock) {
  if (m_replaying) {
    lock.unlock();
    static_cast<void>(m_replay.AwaitDone(
        [this] { return m_writer.Progress() + m_reminder.Handled(); }, kWriterStallLimit));
    lock.lock();
  }
  return ReplayIsOverLocked();
}

void ReceiverChannel::CatchUpLocked() {
  m_replaying = false;
  for (IBlockPtr& iblock : m_waiting) {
    EndSectionIfDueLocked(iblock->start);
    RecordLocked(std::move(iblock));
  }
  m_waiting.clear();
  // Pre-recording began again while they waited, so none will follow them.
  if (m_preRecording) {
    if (!m_sections.End(DatAfterSection::kKeepOpen)) Fail(kCommitSites.end);
  } else if (m_current) {
    EndSectionIfDueLocked(m_current->start);
  }
}

// Runs once; a later call gives the same answer. The buffer that the worker still writes goes
// first. When the worker is stuck on the disk, it finishes the close itself once it is done, and
// the answer is 0 at once; otherwise the close records the rest and waits for the writer.
bool ReceiverChannel::Close() {
  std::lock_guard control(m_controlMutex);
  if (!m_open.exchange(false)) return m_written;
  std::unique_lock lock(m_mutex);
  if (!AwaitReplayLocked(lock) && LeaveCloseToReminder()) {
    m_written = false;
    return false;
  }
  const bool finished = FinishLocked();
  lock.unlock();
  m_written = AwaitWriter() && finished;
  m_closed = true;
  return m_written;
}

// So that the frames that follow the buffer are kept too. Until the worker is done the channel
// counts as open, and cannot be opened again beside it. False when it is done already.
bool ReceiverChannel::LeaveCloseToReminder() {
  KeepUntilWriterStops();
  return m_replay.Then([this] {
    std::lock_guard lock(m_mutex);
    FinishLocked();
    m_closed = true;
  });
}

// A writer that hangs keeps what it borrows from this channel: the pools then stay with the writer
// until it stops, instead of holding up the caller.
bool ReceiverChannel::AwaitWriter() {
  const WriteLedger::Outcome outcome =
      m_sections.Ledger().AwaitSettled([this] { return m_writer.Progress(); }, kWriterStallLimit);
  if (outcome == WriteLedger::Outcome::kStalled) {
    KeepUntilWriterStops();
    return false;
  }
  m_inputPool.Destroy();
  m_reloadPool.Destroy();
  return outcome == WriteLedger::Outcome::kWritten && !m_replay.LostIBlocks();
}

// The writer, and the worker before it, may still use the channel; the writer stops after the
// worker. The place in the writer's keeping was made with the channel, so that this cannot fail.
void ReceiverChannel::KeepUntilWriterStops() {
  std::shared_ptr<ReceiverChannel> self = weak_from_this().lock();
  FV_CHECK(self != nullptr);  // it is made by make_shared, and its caller holds it
  m_writer.KeepUntilStopped(m_keepPlace, std::move(self));
}

bool ReceiverChannel::FinishLocked() {
  if (!m_packetComplete) {
    ReportChannel(m_services.hub, kUnfinishedPacket, m_channel, "unfinished packet");
  }
  if (!m_currentIsRecorded) m_current.reset();  // it would be discarded with the buffer
  // It records the I-blocks that waited behind the buffer first.
  const bool committed = CommitIBlockLocked() || Fail(kLastCommitFailed);
  m_buffer.Close();
  if (m_sections.End(DatAfterSection::kClose)) return committed;
  Fail(m_bufferEnabled ? kLastSectionFailedWithBuffer : kLastSectionFailed);
  return Fail(kCloseFailed);
}

bool ReceiverChannel::Fail(const ReportSite& site) const {
  return ReportChannel(m_services.hub, site, m_channel);
}

}  // namespace fv
