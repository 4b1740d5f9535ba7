#include "host/parameters.h"

#include <string_view>

#include "foundation/notify.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 43;

constexpr ParameterRow kTable[] = {
    {"PrevSeqHigh", kParamGroupSequence, nullptr},
    {"PrevSeqLow", kParamGroupSequence, nullptr},
    {"PrevIdxSeqHigh", kParamGroupSequence, nullptr},
    {"PrevIdxSeqLow", kParamGroupSequence, nullptr},
    {"SeqDiffHigh", kParamGroupSequence, nullptr},
    {"SeqDiffLow", kParamGroupSequence, nullptr},
    {"MinRecycleCondition", kParamGroupRuntime, &Parameters::MinRecycleCondition},
    {"MinSizeLimit_MB", kParamGroupRuntime, &Parameters::MinSizeLimit_MB},
    {"DefaultPreRecord", kParamGroupRuntime, &Parameters::DefaultPreRecord},
    {"DefaultPostRecord", kParamGroupRuntime, &Parameters::DefaultPostRecord},
    {"DataReceiverFlags", kParamGroupRuntime, &Parameters::DataReceiverFlags},
    {"DataReceiverLatencyCriterion", kParamGroupRuntime, &Parameters::DataReceiverLatencyCriterion},
    {"MaxFileInterval", kParamGroupRuntime, &Parameters::MaxFileInterval},
    {"RecycleCtrlFlags", kParamGroupRuntime, &Parameters::RecycleCtrlFlags},
    {"MemoryCompactCondition", kParamGroupRuntime, &Parameters::MemoryCompactCondition},
    {"UntrimmedIBlockCount", kParamGroupRuntime, &Parameters::UntrimmedIBlockCount},
    {"ReminderWorkerPriority", kParamGroupRuntime, &Parameters::ReminderWorkerPriority},
    {"ReminderWorkerSleepMs", kParamGroupRuntime, &Parameters::ReminderWorkerSleepMs},
    {"ReminderWorkerMsgSize", kParamGroupRuntime, &Parameters::ReminderWorkerMsgSize},
    {"FileWriterFlags", kParamGroupRuntime, &Parameters::FileWriterFlags},
    {"FileWriterPriority", kParamGroupRuntime, &Parameters::FileWriterPriority},
    {"FileWriterSleepMs", kParamGroupRuntime, &Parameters::FileWriterSleepMs},
    {"FileWriterMsgSize", kParamGroupRuntime, &Parameters::FileWriterMsgSize},
    {"FileWriterLatencyCriterion", kParamGroupRuntime, &Parameters::FileWriterLatencyCriterion},
    {"IdxCtrlFlags", kParamGroupRuntime, &Parameters::IdxCtrlFlags},
    {"IdxCtrlPriority", kParamGroupRuntime, &Parameters::IdxCtrlPriority},
    {"IdxCtrlSleepMs", kParamGroupRuntime, &Parameters::IdxCtrlSleepMs},
    {"IdxCtrlModifyMsgSize", kParamGroupRuntime, &Parameters::IdxCtrlModifyMsgSize},
    {"IdxCtrlQueryMsgSize", kParamGroupRuntime, &Parameters::IdxCtrlQueryMsgSize},
    {"ConstellationCtrlFlags", kParamGroupRuntime, &Parameters::ConstellationCtrlFlags},
    {"ConstellationRecycleCondition", kParamGroupRuntime,
     &Parameters::ConstellationRecycleCondition},
    {"ConstellationFileCacheSize_MB", kParamGroupRuntime,
     &Parameters::ConstellationFileCacheSize_MB},
    {"MaxChannelCount", kParamGroupCapacity, &Parameters::MaxChannelCount},
    {"MaxBitrate", kParamGroupCapacity, &Parameters::MaxBitrate},
    {"MaxIFrameInterval", kParamGroupCapacity, &Parameters::MaxIFrameInterval},
    {"MinDurationInSection", kParamGroupCapacity, &Parameters::MinDurationInSection},
    {"MaxMemoryUsed", kParamGroupCapacity, &Parameters::MaxMemoryUsed},
    {"CacheItemCountPerChunk", kParamGroupCapacity, &Parameters::CacheItemCountPerChunk},
    {"CacheHostelSize", kParamGroupCapacity, &Parameters::CacheHostelSize},
    {"CacheHostelDumpPeriod", kParamGroupCapacity, &Parameters::CacheHostelDumpPeriod},
    {"ReminderBufferSize", kParamGroupCapacity, &Parameters::ReminderBufferSize},
    {"NumIBlock", kParamGroupCapacity, &Parameters::NumIBlock},
    {"NumIBlockSavingMode", kParamGroupCapacity, &Parameters::NumIBlockSavingMode},
    {"NumIBlockReminder", kParamGroupCapacity, &Parameters::NumIBlockReminder},
    {"NumIBlockSavingModeReminder", kParamGroupCapacity, &Parameters::NumIBlockSavingModeReminder},
};

}  // namespace

std::span<const ParameterRow> ParameterTable() { return kTable; }

void LogParameters(CZaNotify& hub, const Parameters& parameters) {
  constexpr ReportSite site = Here(kSourceFile, NotifyKind::kLogOnly);
  constexpr const char* kRule = "-------------------------";
  const auto logValue = [&](const char* name, int32_t value) {
    hub.Notify(site, "%s = %d", name, value);
  };

  hub.Notify(site, "%s", kRule);
  hub.Notify(site, "RM params:");
  for (const ParameterRow& row : kTable) {
    if (row.field == nullptr || std::string_view(row.name).starts_with("Constellation")) continue;
    logValue(row.name, parameters.*row.field);
  }
  logValue("MaxIBlockSize", parameters.MaxIBlockSize);
  logValue("ChunkAllocSize", parameters.ChunkAllocSize);
  logValue("ChunkAllocCount", parameters.ChunkAllocCount);
  logValue("MaxChunkAllocCount", parameters.MaxChunkAllocCount);
  hub.Notify(site, "%s", kRule);
}

}  // namespace fv
