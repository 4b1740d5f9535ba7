#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/io_counter.h"
#include "framevault/channel_input.h"
#include "recording/channel_buffer.h"
#include "recording/file_writer.h"
#include "recording/iblock_pool.h"
#include "recording/reminder_worker.h"
#include "recording/section_chain.h"

namespace fv {

class CReminderWorker;

// An open channel: gathers the host's frames into I-blocks, and commits each finished one to the
// channel's sections or to its pre-record buffer. Thread-safe.
//
// Once closed it holds nothing of the library and never calls it again, so the host's handle may
// keep it for as long as it likes. Made by make_shared.
class ReceiverChannel : public std::enable_shared_from_this<ReceiverChannel> {
 public:
  ReceiverChannel(const RecordingServices& services, CFileWriter& writer,
                  CZaSectionCtrl& sectionCtrl, CReminderWorker& reminder, const ChannelKey& channel,
                  uint32_t codec, const SectionLabel& label);

  // As IChannelInput's.
  FV_WriteResult WriteFrame(const FV_Frame& frame);
  [[nodiscard]] bool SetPreRecording(bool on);

  // Records what it still holds, has the dat closed and waits until the reminder worker has
  // recorded what it was handed and the file writer has flushed every section. False when a frame
  // that was taken did not reach the disk, or the writer has finished no message for 10 s; the
  // channel is closed either way, and a later Close gives the same answer. When that happens while
  // the reminder worker still writes the buffer, the worker does the rest of the close afterwards.
  bool Close();
  // Whether Close has finished, also what it left to the reminder worker.
  bool IsClosed() const { return m_closed; }

  const ChannelKey& Channel() const { return m_channel; }
  size_t IBlocksInUse() const { return m_inputPool.InUse(); }
  // Its read count is the bytes that came in; its written count is those of them that were dropped.
  CZaIoCounter& InputCounter() { return m_inputCounter; }
  CZaIoCounter& SpillCounter() { return m_buffer.SpillCounter(); }

 private:
  FV_WriteResult TakeLocked(const InputFrame& frame);
  void NoteShortOfMemoryLocked();
  void EndShortageIfOverLocked();
  bool BeginIBlockLocked(const _ZATIME& start);
  bool HasDatLocked() const;
  uint32_t StepOfLocked(const InputFrame& frame) const;
  bool CommitIBlockLocked();
  bool BufferLocked(const ZaIBlock& iblock);
  bool RecordLocked(IBlockPtr iblock);
  void EndSectionIfDueLocked(const _ZATIME& nextStart);
  bool StartPreRecording();
  bool StartRecording();
  bool ReplayIsOverLocked();
  [[nodiscard]] bool AwaitReplayLocked(std::unique_lock<std::mutex>& lock);
  void CatchUpLocked();
  bool LeaveCloseToReminder();
  bool FinishLocked();
  bool AwaitWriter();
  void KeepUntilWriterStops();
  bool Fail(const ReportSite& site) const;

  const RecordingServices m_services;
  CFileWriter& m_writer;
  CZaSectionCtrl& m_sectionCtrl;
  CReminderWorker& m_reminder;
  const ChannelKey m_channel;
  const uint32_t m_codec;
  const SectionLabel m_label;
  CZaIoCounter m_inputCounter;
  ZaIBlockPool m_inputPool;
  ZaIBlockPool m_reloadPool;  // for the reminder worker

  // Held by the operations that wait for other threads, and so never taken by WriteFrame.
  std::mutex m_controlMutex;
  std::atomic<bool> m_open = true;     // until Close begins: then frames and switches are refused
  std::atomic<bool> m_closed = false;  // once the close is over, by Close or by the worker
  std::atomic<bool> m_written = true;  // the answer of Close
  CFileWriter::KeepPlace m_keepPlace = CFileWriter::MakeKeepPlace();

  std::mutex m_mutex;  // guards the rest; taken after the control mutex
  SectionChain m_sections;
  CZaChannelBuffer m_buffer;
  bool m_preRecording = false;
  bool m_bufferEnabled = false;  // it has pre-recorded at some time
  // The reminder worker has the sections, and recorded I-blocks wait behind the buffer in
  // m_waiting; see ReplayIsOverLocked.
  bool m_replaying = false;
  bool m_bufferLostIBlock = false;  // since the buffer was last recorded
  PendingReplay m_replay;
  std::vector<IBlockPtr> m_waiting;

  IBlockPtr m_current;
  bool m_currentIsRecorded = false;  // the channel has been recording at some time since it began
  bool m_packetComplete = true;      // else it lost a frame, and takes no more
  bool m_shortOfMemory = false;      // it dropped frames for want of memory, and has been told
  uint32_t m_lastShortTickMs = 0;    // when it last dropped a frame for want of memory
  std::optional<_ZATIME> m_previousVideoFrame;
};

}  // namespace fv
