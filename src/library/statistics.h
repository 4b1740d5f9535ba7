#pragma once

#include <string>
#include <vector>

#include "framevault/statistics.h"
#include "library/flow_window.h"

namespace fv {

struct FramevaultContext;

// "rate / highest / lowest", and "now / peak" in MiB.
std::string FlowText(const FvFlowFigures& flow);
std::string MemoryText(int64_t bytes, int64_t peakBytes);

// Turns the byte counts that the components keep into rates. Each report takes its counts away from
// the components and fills its own members of the record. Thread-safe.
class FvStatistics {
 public:
  explicit FvStatistics(FramevaultContext& context) : m_context(context) {}

  void Reset();

  void FormatMemory(FvStatisticsRecord& record);
  // Returns a row for each open channel.
  std::vector<ChannelInputRow> FormatInput(FvStatisticsRecord& record);
  void FormatOutput(FvStatisticsRecord& record);
  void FormatReminder(FvStatisticsRecord& record);
  void FormatIndex(FvStatisticsRecord& record);
  void FormatRemote(FvStatisticsRecord& record);

  // Takes every report and writes it to log 0.
  void LogStatistics();

 private:
  FramevaultContext& m_context;
  FlowWindow m_input;
  FlowWindow m_output;
  FlowWindow m_reminder;
  FlowWindow m_index;
  FlowWindow m_remote;
};

}  // namespace fv
