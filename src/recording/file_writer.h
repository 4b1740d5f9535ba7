#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/io_counter.h"
#include "foundation/queue.h"
#include "foundation/thread.h"
#include "recording/recording_services.h"
#include "recording/sinks.h"
#include "recording/write_msg.h"

namespace fv {

// The one thread that writes into dat files. It performs its messages in the order in which they
// were posted, so nobody else has to wait for the disk.
//
// After one message has failed it writes nothing until the next Start: later sections would point
// past a hole. It still takes messages, to give back what they hold and to close their files.
class CFileWriter {
 public:
  CFileWriter(const RecordingServices& services, SectionSink& index, FinishedDatSink& backEnd);

  // Reads the writer's parameters and starts its thread. False when that runs already.
  [[nodiscard]] bool Start();
  // Performs what is still queued first.
  void Stop();

  // False, and the message stays with the caller, when the writer is stopped or memory is short.
  // Thread-safe, as are the three below.
  [[nodiscard]] bool Post(WriteMsg&& msg);

  bool HasFailed() const { return m_failed; }
  // The messages not yet performed.
  size_t Backlog() const { return m_queue.Size() + m_batchRemainder; }
  // Its read count is the I-block data written; its written count is every other byte.
  CZaIoCounter& OutputCounter() { return m_outputCounter; }

 private:
  void ProcessQueue(size_t batchSize);
  void ProcessMsg(WriteMsg msg);

  const RecordingServices m_services;
  SectionSink& m_index;
  FinishedDatSink& m_backEnd;
  CZaIoCounter m_outputCounter;
  CZaQueue<WriteMsg> m_queue;
  std::atomic<size_t> m_batchRemainder = 0;
  std::atomic<bool> m_failed = false;
  CWxThread m_thread;
};

}  // namespace fv
