#include "recording/data_receiver.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/host_server_registry.h"
#include "host/memory_meter.h"
#include "host/parameters.h"
#include "host/server_id_map.h"
#include "recording/file_writer.h"
#include "recording/pr_controller.h"
#include "recording/receiver_channel.h"
#include "recording/reports.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr ReportSite kBadChannelCount{kDataReceiverSource, 86};
constexpr ReportSite kNoHostServer{kDataReceiverSource, 103};
constexpr ReportSite kNoReminderWorker{kDataReceiverSource, 143, NotifyKind::kWarning};
constexpr ReportSite kQueriesSuppressed{kDataReceiverSource, 599, NotifyKind::kLogOnly,
                                        LogLevel::kInfo};

// The bits of "DataReceiverFlags".
constexpr int32_t kUpdatePr = 1 << 0;
constexpr int32_t kCompactMemory = 1 << 1;
constexpr int32_t kSuppressQueries = 1 << 6;

constexpr std::chrono::milliseconds kPeriod(1000);
constexpr size_t kCongestedIBlocks = 3;
constexpr size_t kCongestedPercent = 40;

// Null when all are valid.
const char* FirstInvalidSetting(const ChannelSettings& settings) {
  if (settings.channel.deviceId < 0 || settings.channel.streamId < 0) return "channel";
  if (!IsKnownCodec(settings.codec)) return "codec";
  if (settings.cameraName.size() >= sizeof(CameraName)) return "camera_name";
  if (!IsKnown(ChecksumMethod{settings.checksumMethod})) return "checksum_method";
  return nullptr;
}

}  // namespace

CDataReceiver::CDataReceiver(const RecordingServices& services, CFileWriter& writer,
                             CZaSectionCtrl& sectionCtrl, SectionSink& index, MemoryMeter& memory)
    : m_services(services),
      m_writer(writer),
      m_sectionCtrl(sectionCtrl),
      m_index(index),
      m_memory(memory),
      m_reminder(services) {}

bool CDataReceiver::Init(int32_t maxChannels) {
  CZaNotify& hub = m_services.hub;
  if (maxChannels <= 0) {
    hub.Error(kBadChannelCount, errors::kInvalidParameter, "max_channel_count");
    return false;
  }
  Stop();
  if (!m_services.registry.Local()) {
    hub.Error(kNoHostServer, errors::kHostServerNotSet);
    return false;
  }
  if (!m_reminder.Init()) {
    hub.Error(kNoReminderWorker, errors::kMemoryExhausted);
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_maxChannels = static_cast<size_t>(maxChannels);
  return true;
}

bool CDataReceiver::Start() {
  const auto procedure = [this](ThreadSignals& signals) {
    CZaPrController prController(m_services.hub);
    do {
      Guarded([&] { Housekeep(prController); });
    } while (signals.Wait(kPeriod));
  };
  if (!m_reminder.Start() || !m_thread.Start("fv-receiver", procedure)) return false;
  std::lock_guard lock(m_mutex);
  m_running = true;
  return true;
}

void CDataReceiver::Stop() {
  m_thread.Stop();
  std::unique_lock lock(m_mutex);
  m_running = false;
  m_maxChannels = 0;
  const Channels channels = std::exchange(m_channels, {});
  lock.unlock();
  for (const auto& channel : channels) channel->Close();
  m_reminder.Stop();
}

std::unique_ptr<ChannelInput> CDataReceiver::OpenChannel(const ChannelSettings& settings) {
  CZaNotify& hub = m_services.hub;
  if (const char* invalid = FirstInvalidSetting(settings)) {
    hub.Error(Here(kDataReceiverSource), errors::kInvalidParameter, invalid);
    return nullptr;
  }
  const SectionLabel label{MakeCameraName(settings.cameraName),
                           ChecksumMethod{settings.checksumMethod}, settings.channelWord};

  std::lock_guard lock(m_mutex);
  if (!MayOpenLocked(settings.channel)) return nullptr;
  auto input = Guarded([&]() -> std::unique_ptr<ChannelInput> {
    auto channel = std::make_shared<ReceiverChannel>(
        m_services, m_writer, m_sectionCtrl, m_reminder, settings.channel, settings.codec, label);
    if (settings.preRecording && !channel->SetPreRecording(true)) return nullptr;
    auto handle = std::make_unique<ChannelInput>(channel);
    m_channels.push_back(std::move(channel));
    return handle;
  });
  if (!input) hub.Error(Here(kDataReceiverSource, NotifyKind::kWarning), errors::kMemoryExhausted);
  return input;
}

bool CDataReceiver::MayOpenLocked(const ChannelKey& key) {
  CZaNotify& hub = m_services.hub;
  const Channels& open = OpenChannelsLocked();
  if (!m_running) {
    hub.Error(Here(kDataReceiverSource), errors::kRecordingProhibited);
  } else if (m_services.aliases.IsOldId(key.serverId)) {
    hub.Error(Here(kDataReceiverSource), errors::kSlaveChannel, key.serverId, key.deviceId,
              key.streamId);
  } else if (!m_services.recycle.IsRecordingChannel(key)) {
    hub.Error(Here(kDataReceiverSource), errors::kChannelNotEnabled, key.serverId, key.deviceId,
              key.streamId);
  } else if (std::ranges::any_of(open,
                                 [&](const auto& other) { return other->Channel() == key; })) {
    hub.Error(Here(kDataReceiverSource), errors::kInvalidOperation, "channel is already open");
  } else if (open.size() >= m_maxChannels) {
    hub.Error(Here(kDataReceiverSource), errors::kTooManyChannels,
              static_cast<int32_t>(open.size() + 1), static_cast<int32_t>(m_maxChannels));
  } else {
    return true;
  }
  return false;
}

const CDataReceiver::Channels& CDataReceiver::OpenChannelsLocked() {
  std::erase_if(m_channels, [](const auto& channel) { return channel->IsClosed(); });
  return m_channels;
}

size_t CDataReceiver::OpenChannelCount() {
  std::lock_guard lock(m_mutex);
  return OpenChannelsLocked().size();
}

std::vector<ChannelInputRow> CDataReceiver::GetInputCounters() {
  std::lock_guard lock(m_mutex);
  std::vector<ChannelInputRow> rows;
  for (const auto& channel : OpenChannelsLocked()) {
    CZaIoCounter& counter = channel->InputCounter();
    rows.push_back({channel->Channel(), counter.TakeRead(), counter.TakeWritten()});
  }
  return rows;
}

uint64_t CDataReceiver::GetReminderCounters() {
  std::lock_guard lock(m_mutex);
  uint64_t total = 0;
  for (const auto& channel : OpenChannelsLocked()) total += channel->SpillCounter().TakeRead();
  return total;
}

bool CDataReceiver::ComputeQuerySuppression() {
  std::lock_guard lock(m_mutex);
  const Channels& open = OpenChannelsLocked();
  const size_t congested = std::ranges::count_if(
      open, [](const auto& channel) { return channel->IBlocksInUse() >= kCongestedIBlocks; });
  return 100 * congested >= kCongestedPercent * open.size();
}

void CDataReceiver::Housekeep(CZaPrController& prController) {
  const Parameters& parameters = m_services.parameters;
  const int32_t flags = parameters.DataReceiverFlags;
  if (const size_t open = OpenChannelCount(); (flags & kUpdatePr) != 0 && open > 0) {
    prController.Update(m_reminder.GetPendingIBlocks(), m_writer.Backlog(), open);
  }
  if ((flags & kCompactMemory) != 0) m_memory.Compact(parameters.MemoryCompactCondition);
  if ((flags & kSuppressQueries) != 0) {
    const bool busy = ComputeQuerySuppression();
    m_index.SetRecordingBusy(busy);
    if (busy) m_services.hub.Notify(kQueriesSuppressed, "suppress query");
  }
}

}  // namespace fv
