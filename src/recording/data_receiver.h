#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/thread.h"
#include "framevault/statistics.h"
#include "recording/channel_input.h"
#include "recording/recording_services.h"
#include "recording/reminder_worker.h"

namespace fv {

class CFileWriter;
class CZaPrController;
class CZaSectionCtrl;
class MemoryMeter;
class SectionSink;

// What the host asks for when it opens a channel; none of it is checked yet.
struct ChannelSettings {
  ChannelKey channel;
  uint32_t codec = 0;
  std::string_view cameraName;
  uint32_t checksumMethod = 0;
  uint32_t channelWord = 0;
  bool preRecording = false;
};

// The entry of the write path: the open channels, the reminder worker, and a thread that looks
// after the backlog and the memory once a second. Init, Start and Stop are for one thread at a
// time; the rest is thread-safe.
class CDataReceiver {
 public:
  CDataReceiver(const RecordingServices& services, CFileWriter& writer, CZaSectionCtrl& sectionCtrl,
                SectionSink& index, MemoryMeter& memory);
  ~CDataReceiver() { Stop(); }

  // At the set-up of a service that records, after the recycle control has started. Failures are
  // reported.
  [[nodiscard]] bool Init(int32_t maxChannels);
  // Starts the reminder worker and the receiver's thread; channels can then be opened.
  [[nodiscard]] bool Start();
  // Closes every channel, which waits for the file writer, and undoes Init.
  void Stop();

  // Null after an error report. The channel stays open until its Close or the receiver's Stop.
  [[nodiscard]] std::unique_ptr<ChannelInput> OpenChannel(const ChannelSettings& settings);

  // The statistics' counts, which start again at 0. One row per open channel, without the rates.
  std::vector<ChannelInputRow> GetInputCounters();
  // The bytes that the open channels have spilled to store files.
  uint64_t GetReminderCounters();
  // The bytes that the reminder worker has read back from them.
  uint64_t GetReloadCounter() { return m_reminder.ReloadCounter().TakeRead(); }

  // Whether at least 40 % of the open channels have three or more I-blocks in use.
  bool ComputeQuerySuppression();

 private:
  using Channels = std::vector<std::shared_ptr<ReceiverChannel>>;

  bool MayOpenLocked(const ChannelKey& key);
  const Channels& OpenChannelsLocked();
  size_t OpenChannelCount();
  void Housekeep(CZaPrController& prController);

  const RecordingServices m_services;
  CFileWriter& m_writer;
  CZaSectionCtrl& m_sectionCtrl;
  SectionSink& m_index;
  MemoryMeter& m_memory;
  CReminderWorker m_reminder;

  // The table lock. Nothing waits under it, and no channel ever takes it.
  std::mutex m_mutex;
  size_t m_maxChannels = 0;
  bool m_running = false;
  Channels m_channels;  // a closed one stays until the next look

  CWxThread m_thread;
};

}  // namespace fv
