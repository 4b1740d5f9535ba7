// IFramevault: the statistics.

#include "library/framevault_imp.h"
#include "library/host_arrays.h"

namespace fv {
namespace {

// A text is for reading only, so one that does not fit is cut.
void PutText(const std::string& text, ZaChar* buffer, int32_t size) {
  if (size < 1) return;
  static_cast<void>(CopyToHost(CutToChars(text, static_cast<size_t>(size) - 1), buffer, size));
}

}  // namespace

template <class Report>
int FramevaultImp::RunReport(const FvStatisticsRecord* record, Report report) {
  return AnyServiceRuns() && Guarded([&] {
           if (record != nullptr) report();
           return true;
         });
}

int FramevaultImp::ResetStatistics() {
  if (!AnyServiceRuns()) return 0;
  m_statistics.Reset();
  return 1;
}

int FramevaultImp::EnableStatistics(uint32_t on) {
  if (!AnyServiceRuns()) return 0;
  m_context.pools.statisticsEnabled = on != 0;
  return 1;
}

int FramevaultImp::GetMemoryStatistics(FvStatisticsRecord* record, int32_t textSize,
                                       ZaChar* allocatedText, ZaChar* usedText) {
  return RunReport(record, [&] {
    m_statistics.FormatMemory(*record);
    const FvMemoryFigures& memory = record->memory;
    PutText(MemoryText(memory.allocated, memory.peakAllocated), allocatedText, textSize);
    PutText(MemoryText(memory.used, memory.peakUsed), usedText, textSize);
  });
}

int FramevaultImp::GetInputStatistics(FvStatisticsRecord* record, int32_t textSize,
                                      ZaChar* inputText, ZaChar* droppedText, ChannelInputRow* rows,
                                      int32_t capacity, uint32_t* total, int32_t* copied) {
  return RunReport(record, [&] {
    const std::vector<ChannelInputRow> channels = m_statistics.FormatInput(*record);
    CopyRows<ChannelInputRow, int32_t>(channels, rows, capacity, nullptr, copied);
    SetIfGiven(total, channels.size());
    PutText(FlowText(record->input), inputText, textSize);
    PutText(FlowText(record->inputDropped), droppedText, textSize);
  });
}

int FramevaultImp::GetOutputStatistics(FvStatisticsRecord* record, int32_t textSize,
                                       ZaChar* outputText, ZaChar* auxText) {
  return RunReport(record, [&] {
    m_statistics.FormatOutput(*record);
    PutText(FlowText(record->output), outputText, textSize);
    PutText(FlowText(record->outputAux), auxText, textSize);
  });
}

int FramevaultImp::GetReminderStatistics(FvStatisticsRecord* record, int32_t textSize,
                                         ZaChar* writeText, ZaChar* readText) {
  return RunReport(record, [&] {
    m_statistics.FormatReminder(*record);
    PutText(FlowText(record->reminderWrite), writeText, textSize);
    PutText(FlowText(record->reminderRead), readText, textSize);
  });
}

int FramevaultImp::GetIndexStatistics(FvStatisticsRecord* record, int32_t textSize,
                                      ZaChar* readText, ZaChar* writeText, ZaChar* payloadText) {
  return RunReport(record, [&] {
    m_statistics.FormatIndex(*record);
    PutText(FlowText(record->indexRead), readText, textSize);
    PutText(FlowText(record->indexWrite), writeText, textSize);
    PutText(FlowText(record->payloadRead), payloadText, textSize);
  });
}

int FramevaultImp::GetRemoteStatistics(FvStatisticsRecord* record, int32_t textSize, ZaChar* text) {
  return RunReport(record, [&] {
    m_statistics.FormatRemote(*record);
    PutText(FlowText(record->remotePayloadRead), text, textSize);
  });
}

int FramevaultImp::LogStatistics() {
  return AnyServiceRuns() && Guarded([&] {
           m_statistics.LogStatistics();
           return true;
         });
}

void FramevaultImp::CompactMemory(int32_t percent) {
  Guarded([&] { m_context.memory.Compact(percent); });
}

}  // namespace fv
