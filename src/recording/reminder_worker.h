#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/io_counter.h"
#include "foundation/queue.h"
#include "foundation/thread.h"
#include "recording/channel_buffer.h"
#include "recording/recording_services.h"

namespace fv {

class SectionChain;
class ZaIBlockPool;

// Tells a channel whether the reminder worker is still writing what the channel handed it, and
// whether I-blocks were lost on the way. Thread-safe.
class PendingReplay {
 public:
  bool IsDone() const;
  // Waits until it is done, or until `progress` has not moved for `stallLimit`: false then.
  [[nodiscard]] bool AwaitDone(const std::function<uint64_t()>& progress,
                               std::chrono::milliseconds stallLimit);
  // Has the worker's thread call `then` once it is done. False, with nothing kept, when it is done
  // already or `then` cannot be kept.
  [[nodiscard]] bool Then(std::function<void()> then);
  bool LostIBlocks() const;

 private:
  friend class CReminderWorker;
  void Begin();
  void Finish(bool written);

  mutable std::mutex m_mutex;
  std::condition_variable m_finished;
  bool m_running = false;
  bool m_lost = false;
  std::function<void()> m_then;
};

// The thread that turns pre-recorded I-blocks into sections. A channel that waits for a free
// I-block holds up no other channel, and a failed message no later one.
class CReminderWorker {
 public:
  explicit CReminderWorker(const RecordingServices& services);

  // Takes the locations of the store files and a buffer to read them. False after a report, and
  // while the thread runs.
  [[nodiscard]] bool Init();
  [[nodiscard]] bool Start();
  // Handles what is still queued first.
  void Stop();

  // Hands the I-blocks to the thread, which reloads them into those of `pool` and adds them to
  // `sections`, and returns. Nobody else may use the sections, nor post for the same `replay`,
  // until `replay` is done: then the last section has been ended and the ring and the store files
  // are given back. False, after a report, when the thread does not run; the I-blocks are lost
  // then. Thread-safe, as are the two below.
  [[nodiscard]] bool Post(const ChannelKey& channel, std::unique_ptr<PreRecord> preRecord,
                          ZaIBlockPool& pool, SectionChain& sections, PendingReplay& replay);

  // Those of all channels that are still to be added to a section.
  size_t GetPendingIBlocks() const { return m_pendingIBlocks; }
  // Grows with every I-block that the thread has handled.
  uint64_t Handled() const { return m_handled; }
  // Its read count is the bytes read back from store files.
  CZaIoCounter& ReloadCounter() { return m_reloadCounter; }

 private:
  // Owned by the queue and then by the thread; what it refers to lives until `replay` is done.
  struct ZaReminderMsg {
    const ChannelKey channel;
    std::unique_ptr<PreRecord> preRecord;
    ZaIBlockPool& pool;
    SectionChain& sections;
    PendingReplay& replay;
    size_t next = 0;  // the record to write
  };
  using MsgPtr = std::unique_ptr<ZaReminderMsg>;

  enum class Progress { kBlocked, kFailed, kWritten };

  void ProcessQueue(size_t batchSize);
  bool ProcessMsg(ZaReminderMsg& msg);
  Progress WriteRecords(ZaReminderMsg& msg);
  bool WriteRecord(ZaReminderMsg& msg, PoolPtr<ZaIBlock> iblock);

  const RecordingServices m_services;
  CZaIoCounter m_reloadCounter;
  std::vector<ZaLocationInfo> m_locations;
  IoBuffer m_readBuffer;  // held from Init to Stop
  CZaQueue<MsgPtr> m_queue;
  std::atomic<size_t> m_pendingIBlocks = 0;
  std::atomic<uint64_t> m_handled = 0;
  CWxThread m_thread;
};

}  // namespace fv
