#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/locations.h"

namespace fv {

struct FramevaultContext;

// The service that reads another recorder's dat files. Its operations mirror RecordingService's.
class AutarkyService {
 public:
  struct Settings {
    LocationView locations;
    std::span<const uint8_t> identity;  // empty when the files are to tell
    std::optional<std::string> pathFilter;
    bool useWorkerThread = true;
  };

  explicit AutarkyService(FramevaultContext& context) : m_context(context) {}

  [[nodiscard]] bool Setup(const Settings& settings);
  [[nodiscard]] bool Start();
  void Stop();
  void DropSetup();

  bool IsRunning() const { return m_running; }

 private:
  bool TrySetup(const Settings& settings);

  FramevaultContext& m_context;
  std::atomic<bool> m_running = false;
};

}  // namespace fv
