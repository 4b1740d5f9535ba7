#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace fv {

class CRecycleCtrl;
class CZaNotify;
class HostServerRegistry;
class ServerIdMap;
struct Parameters;
struct ResourcePools;

// What the write path uses of the rest of the library. All of it outlives the write path.
//
// The path itself is four components, each made from the ones before it and started in this order:
// CFileWriter, CFileCtrl, CZaSectionCtrl, CDataReceiver. They stop in the reverse order, and hold
// nothing of the resource pools while stopped.
struct RecordingServices {
  CZaNotify& hub;
  const Parameters& parameters;
  ResourcePools& pools;
  CRecycleCtrl& recycle;
  const HostServerRegistry& registry;
  const ServerIdMap& aliases;
};

// The pause of a worker that is woken by every post. A shorter one would only burn processor time.
constexpr std::chrono::milliseconds IdlePause(int32_t configuredMs) {
  constexpr int32_t kShortestMs = 1000;
  return std::chrono::milliseconds(std::max(configuredMs, kShortestMs));
}

}  // namespace fv
