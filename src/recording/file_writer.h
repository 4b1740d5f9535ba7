#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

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
  ~CFileWriter() { Stop(); }

  // Reads the writer's parameters and starts its thread. False when that runs already.
  [[nodiscard]] bool Start();
  // Performs what is still queued first, unless the writer has failed: then it is dropped.
  void Stop();

  // False, and the message stays with the caller, when the writer is stopped or memory is short.
  // Thread-safe, as is everything below.
  [[nodiscard]] bool Post(WriteMsg&& msg);

  // A place for one owner among those that the writer keeps. It is made beforehand, so that handing
  // the owner over later needs no memory.
  using KeepPlace = std::list<std::shared_ptr<const void>>;
  static KeepPlace MakeKeepPlace() { return KeepPlace(1); }
  // Keeps `owner` until Stop has dropped what is still queued, which may borrow from it. The place
  // moves to the writer; an empty one keeps nothing more, since its owner is kept already.
  void KeepUntilStopped(KeepPlace& place, std::shared_ptr<const void> owner) noexcept;

  bool HasFailed() const { return m_failed; }
  // Counts the messages performed or dropped: it stands still only while the writer is idle or
  // hangs in a system call.
  uint64_t Progress() const { return m_progress; }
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
  std::atomic<uint64_t> m_progress = 0;
  std::mutex m_keptMutex;
  KeepPlace m_kept;
  CWxThread m_thread;
};

}  // namespace fv
