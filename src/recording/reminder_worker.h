#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/event.h"
#include "foundation/io_counter.h"
#include "foundation/queue.h"
#include "foundation/thread.h"
#include "recording/channel_buffer.h"
#include "recording/recording_services.h"

namespace fv {

class SectionChain;
class ZaIBlockPool;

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

  // Has the I-blocks reloaded into those of `pool` and added to `sections`, which nobody else may
  // use meanwhile. Returns when the last section has been ended and the ring and the store files
  // are given back; false, after a report, when I-blocks were lost. Thread-safe, as are the two
  // below.
  [[nodiscard]] bool Record(const ChannelKey& channel, std::unique_ptr<PreRecord> preRecord,
                            ZaIBlockPool& pool, SectionChain& sections);

  // Those of all channels that are still to be added to a section.
  size_t GetPendingIBlocks() const { return m_pendingIBlocks; }
  // Its read count is the bytes read back from store files.
  CZaIoCounter& ReloadCounter() { return m_reloadCounter; }

 private:
  // Belongs to the caller of Record, who waits for `done`.
  struct ZaReminderMsg {
    const ChannelKey channel;
    std::unique_ptr<PreRecord> preRecord;
    ZaIBlockPool& pool;
    SectionChain& sections;
    size_t next = 0;  // the record to write
    bool succeeded = false;
    Event done{};
  };

  enum class Progress { kBlocked, kFailed, kWritten };

  void ProcessQueue(size_t batchSize);
  bool ProcessMsg(ZaReminderMsg& msg);
  Progress WriteRecords(ZaReminderMsg& msg);
  bool WriteRecord(ZaReminderMsg& msg, PoolPtr<ZaIBlock> iblock);

  const RecordingServices m_services;
  CZaIoCounter m_reloadCounter;
  std::vector<ZaLocationInfo> m_locations;
  IoBuffer m_readBuffer;  // held from Init to Stop
  CZaQueue<ZaReminderMsg*> m_queue;
  std::atomic<size_t> m_pendingIBlocks = 0;
  CWxThread m_thread;
};

}  // namespace fv
