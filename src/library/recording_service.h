#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "storage/recycling/recycle_config.h"

namespace fv {

class CZaFileHolderSet;
struct FramevaultContext;

// Takes the components of the recording service through set-up, start and stop in the order that
// they need. Whatever fails is reported and drops the set-up. All but IsRunning is called under the
// library lock.
class RecordingService {
 public:
  struct Settings {
    RecycleConfig storage;
    std::span<const ZaLocationRecord> records;  // none, or one per location
    uint64_t suspectIdxSeq = 0;
    bool useWorkerThread = true;
    int32_t* maxChannelCount = nullptr;  // if given, receives the limit as soon as it is known
  };

  explicit RecordingService(FramevaultContext& context) : m_context(context) {}

  // Replaces an earlier set-up. Refused, with nothing changed, while the service runs or before
  // this host is named.
  [[nodiscard]] bool Setup(const Settings& settings);

  // Refused, with nothing changed, while the service runs.
  [[nodiscard]] bool Start();

  // Does nothing unless the service runs.
  void Stop();

  // Stops every component, whatever its state, and releases the locations.
  void DropSetup();

  bool IsRunning() const { return m_running; }

 private:
  bool TrySetup(const Settings& settings, uint64_t hostServerId,
                std::unique_ptr<CZaFileHolderSet>& holders);
  std::unique_ptr<CZaFileHolderSet> ListAndSortFiles(std::span<const ZaLocationInfo> locations,
                                                     uint64_t hostServerId);
  bool SetupStorage(const RecycleConfig& config, CZaFileHolderSet* holders);
  bool BuildIndex(const Settings& settings, CZaFileHolderSet* holders);
  bool TryStart();
  bool StartWritePath();

  FramevaultContext& m_context;
  std::atomic<bool> m_running = false;
};

}  // namespace fv
