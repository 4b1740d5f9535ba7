#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "foundation/time.h"
#include "framevault/statistics.h"
#include "host/memory_meter.h"

namespace fv {

// In MiB per second. A window shorter than a millisecond counts as one.
constexpr double FlowRate(uint64_t bytes, uint32_t elapsedMs) {
  return InMiB(bytes) * kMsPerSecond / std::max(elapsedMs, 1U);
}

// The time since the previous report on some flows that are reported together, and the extremes of
// their rates. Thread-safe.
class FlowWindow {
 public:
  struct Flow {
    uint64_t bytes;  // moved during the window
    FvFlowFigures& report;
  };

  // Ends the window, fills the reports and returns how long it was. Every call names the same flows
  // in the same order.
  uint32_t Close(std::initializer_list<Flow> flows) {
    std::lock_guard lock(m_mutex);
    const uint32_t elapsedMs = m_sinceReport.LapMs();
    m_figures.resize(flows.size());
    auto figures = m_figures.begin();
    for (const Flow& flow : flows) {
      Update(*figures, flow.bytes, elapsedMs);
      flow.report = *figures++;
    }
    return elapsedMs;
  }

  void Reset() {
    std::lock_guard lock(m_mutex);
    m_sinceReport = {};
    m_figures.clear();
  }

 private:
  static void Update(FvFlowFigures& flow, uint64_t bytes, uint32_t elapsedMs) {
    flow.bytes = bytes;
    flow.rate = FlowRate(bytes, elapsedMs);
    if (bytes == 0) return;
    flow.highestRate = std::max(flow.highestRate, flow.rate);
    flow.lowestRate = flow.lowestRate > 0 ? std::min(flow.lowestRate, flow.rate) : flow.rate;
  }

  std::mutex m_mutex;
  Stopwatch m_sinceReport;
  std::vector<FvFlowFigures> m_figures;
};

}  // namespace fv
