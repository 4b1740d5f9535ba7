#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framevault/framevault.h"
#include "support/fake_host.h"
#include "support/observed_hub.h"
#include "support/temp_folder.h"

namespace fv::test {

// Stream 0 of one of this host's cameras.
constexpr ChannelKey Channel(int32_t deviceId) { return {kLocalServerId, deviceId, 0}; }

// A host for system tests: one library object, driven through the public interface alone. Set the
// public members and the parameters in `host`, then Start; footage.h records and plays back.
class Recorder {
 public:
  using Report = ObservedHub::Report;

  // The locations are the folders "disk0", "disk1" ... of `folder`, which are made if they are
  // missing; without a folder, of a temporary one. Channel(0) is the only channel.
  explicit Recorder(int locationCount = 1, const std::string& folder = "");
  // Stops both services.
  ~Recorder();

  IFramevault* operator->() { return m_library; }
  IFramevault& Library() { return *m_library; }

  void AddChannel(const ChannelKey& channel, int32_t sizeLimitMb = 0, int32_t limitHours = 0);
  // Makes a server known to the present library object, with the blocks of MakeServerBlocks.
  void AddServer(uint64_t serverId);

  // SetupService with the members below; it records when there are channels.
  [[nodiscard]] bool Setup();
  // Setup and StartService.
  [[nodiscard]] bool Start();
  // Whether the repair that follows Start came to an end. Queries then see what it has done.
  [[nodiscard]] bool AwaitRepair();
  // Sets up and starts the autarky service, with neither an identity nor a path filter.
  [[nodiscard]] bool StartAutarky(LocationView folders);
  // Stops both services and replaces the library object, as a host's restart would. What `host`
  // stores, the log and the lists of deliveries carry over.
  void Reload();
  // Stops both services and destroys the library object, so that the process may fork with no
  // thread of the library's; the next Reload makes a new one.
  void Unload();

  std::string Root(size_t location = 0) const;
  LastError GetLastError();

  // Each of these first waits for all that was reported before the call.
  std::string LogText();
  std::vector<Report> Reports();
  size_t CountReports(NotifyKind kind);
  std::vector<FileNotice> FileNotices();

  FakeHost host;  // MaxChannelCount is 8
  std::vector<ZaLocationInfo> locations;
  std::vector<channel_info> channels;
  std::vector<time_span_limit> limits;
  int64_t suspectIdxSeq = 0;
  bool useWorkerThread = true;

 private:
  void Create();
  void Destroy();
  void SetCallbacks();

  TempFolder m_folder;
  IFramevault* m_library = nullptr;
  std::mutex m_mutex;
  std::vector<Report> m_reports;
  std::vector<FileNotice> m_notices;
};

}  // namespace fv::test
