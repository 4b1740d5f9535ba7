/*
 * Gathers the byte counts of the receiver, writer, index and autarky components and turns them
 * into the rates of one statistics record. Each Format method but FormatMemory passes its counts
 * to Close of its own FlowWindow, paired with the record members that are to receive the figures.
 * LogStatistics runs all six Format methods on a local record and then writes the figures as text.
 * It closes the same windows as any other caller of these methods, so the two are not independent
 * of each other.
 */
#include "library/statistics.h"

#include "library/context.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 11;

}  // namespace

// Rates of 1.5, 2 and 0.25, in that order, give "1.5000 / 2.0000 / 0.2500".
std::string FlowText(const FvFlowFigures& flow) {
  return Format("%.4f / %.4f / %.4f", flow.rate, flow.highestRate, flow.lowestRate);
}

std::string MemoryText(int64_t bytes, int64_t peakBytes) {
  return Format("%.2f / %.2f", InMiB(bytes), InMiB(peakBytes));
}

// Touches the memory peaks and the five windows only. The byte counters inside the components are
// not taken here.
void FvStatistics::Reset() {
  m_context.memory.ResetPeaks();
  m_input.Reset();
  m_output.Reset();
  m_reminder.Reset();
  m_index.Reset();
  m_remote.Reset();
}

void FvStatistics::FormatMemory(FvStatisticsRecord& record) {
  record.memory = m_context.memory.Measure();
}

std::vector<ChannelInputRow> FvStatistics::FormatInput(FvStatisticsRecord& record) {
  std::vector<ChannelInputRow> rows = m_context.receiver.GetInputCounters();
  uint64_t taken = 0;
  uint64_t dropped = 0;
  for (const ChannelInputRow& row : rows) {
    taken += row.bytes;
    dropped += row.droppedBytes;
  }
  // The totals must be summed first, because Close takes them and returns the length of the
  // interval. The rows then use that same length, so the channel rates and the totals cover the
  // same time.
  const uint32_t elapsedMs = m_input.Close({{taken, record.input}, {dropped, record.inputDropped}});
  for (ChannelInputRow& row : rows) {
    row.rate = FlowRate(row.bytes, elapsedMs);
    row.droppedRate = FlowRate(row.droppedBytes, elapsedMs);
  }
  return rows;
}

void FvStatistics::FormatOutput(FvStatisticsRecord& record) {
  CZaIoCounter& counter = m_context.writer.OutputCounter();
  // Bytes read go to `output` and bytes written to `outputAux`. One Close serves both, so they
  // share an interval.
  m_output.Close({{counter.TakeRead(), record.output}, {counter.TakeWritten(), record.outputAux}});
}

void FvStatistics::FormatReminder(FvStatisticsRecord& record) {
  m_reminder.Close({{m_context.receiver.GetReloadCounter(), record.reminderRead},
                    {m_context.receiver.GetReminderCounters(), record.reminderWrite}});
}

void FvStatistics::FormatIndex(FvStatisticsRecord& record) {
  const IndexTraffic traffic = m_context.index.TakeIoCounters();
  m_index.Close({{traffic.idxRead, record.indexRead},
                 {traffic.idxWritten, record.indexWrite},
                 {traffic.payloadRead, record.payloadRead}});
}

void FvStatistics::FormatRemote(FvStatisticsRecord& record) {
  m_remote.Close({{m_context.autarky.TakeBytesRead(), record.remotePayloadRead}});
}

void FvStatistics::LogStatistics() {
  FvStatisticsRecord record;
  FormatMemory(record);
  // The rows per channel are dropped here; the log shows only the totals.
  FormatInput(record);
  FormatReminder(record);
  FormatOutput(record);
  FormatIndex(record);
  FormatRemote(record);

  const FvMemoryFigures& memory = record.memory;
  const std::string lines[] = {
      "Log Statistics",
      "Memory Allocated (MB): " + MemoryText(memory.allocated, memory.peakAllocated),
      "Memory Used (MB):      " + MemoryText(memory.used, memory.peakUsed),
      "Input (MBps):               " + FlowText(record.input),
      "Input Dropped (MBps):       " + FlowText(record.inputDropped),
      "Reminder Write (MBps):      " + FlowText(record.reminderWrite),
      "Reminder Read (MBps):       " + FlowText(record.reminderRead),
      "Output (MBps):              " + FlowText(record.output),
      "Output Aux (MBps):          " + FlowText(record.outputAux),
      "Index Read (MBps):          " + FlowText(record.indexRead),
      "Index Write (MBps):         " + FlowText(record.indexWrite),
      "Payload Read (MBps):        " + FlowText(record.payloadRead),
      "Remote Payload Read (MBps): " + FlowText(record.remotePayloadRead),
  };
  for (const std::string& line : lines) {
    // The line goes in as an argument, so that a percent sign in it would not be taken for a
    // format.
    m_context.hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "%s", line.c_str());
  }
}

}  // namespace fv
