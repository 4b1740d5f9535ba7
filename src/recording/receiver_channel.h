#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/io_counter.h"
#include "framevault/channel_input.h"
#include "recording/channel_buffer.h"
#include "recording/iblock_pool.h"
#include "recording/reminder_worker.h"
#include "recording/section_chain.h"

namespace fv {

// An open channel: gathers the host's frames into I-blocks, and commits each finished one to the
// channel's sections or to its pre-record buffer. Thread-safe.
//
// Once closed it holds nothing of the library and never calls it again, so the host's handle may
// keep it for as long as it likes.
class ReceiverChannel {
 public:
  ReceiverChannel(const RecordingServices& services, CZaSectionCtrl& sectionCtrl,
                  CReminderWorker& reminder, const ChannelKey& channel, uint32_t codec,
                  const SectionLabel& label);

  // As IChannelInput's.
  FV_WriteResult WriteFrame(const FV_Frame& frame);
  [[nodiscard]] bool SetPreRecording(bool on);

  // Records what it still holds, has the dat closed and waits until the file writer has given back
  // every I-block, and the reminder worker what it was handed. False when some were lost since the
  // channel opened; it is closed either way.
  bool Close();
  // Whether Close has finished.
  bool IsClosed() const { return m_closed; }

  const ChannelKey& Channel() const { return m_channel; }
  size_t IBlocksInUse() const { return m_inputPool.InUse(); }
  // Its read count is the bytes that came in; its written count is those of them that were dropped.
  CZaIoCounter& InputCounter() { return m_inputCounter; }
  CZaIoCounter& SpillCounter() { return m_buffer.SpillCounter(); }

 private:
  FV_WriteResult TakeLocked(const InputFrame& frame);
  bool BeginIBlockLocked(const _ZATIME& start);
  uint32_t StepOfLocked(const InputFrame& frame) const;
  bool CommitIBlockLocked();
  bool BufferLocked(const ZaIBlock& iblock);
  bool RecordLocked(IBlockPtr iblock);
  void EndSectionIfDueLocked(const _ZATIME& nextStart);
  bool StartPreRecording();
  bool StartRecording();
  void AwaitReplayLocked(std::unique_lock<std::mutex>& lock);
  void CatchUpLocked();
  bool FinishLocked();
  bool Fail(const ReportSite& site) const;

  const RecordingServices m_services;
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
  std::atomic<bool> m_open = true;
  std::atomic<bool> m_closed = false;

  std::mutex m_mutex;  // guards the rest; taken after the control mutex
  SectionChain m_sections;
  CZaChannelBuffer m_buffer;
  bool m_preRecording = false;
  bool m_bufferEnabled = false;  // it has pre-recorded at some time
  // While the reminder worker has the sections, live I-blocks wait behind the pre-recorded ones,
  // until the next commit, switch or close after the worker is done.
  bool m_replaying = false;
  PendingReplay m_replay;
  std::vector<IBlockPtr> m_waiting;

  IBlockPtr m_current;
  bool m_currentIsRecorded = false;  // the channel has been recording at some time since it began
  bool m_packetComplete = true;      // else it lost a frame, and takes no more
  std::optional<_ZATIME> m_previousVideoFrame;
};

}  // namespace fv
