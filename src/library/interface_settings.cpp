// IFramevault: the version, the callbacks, the logs and the status.

#include <cstdarg>

#include "foundation/path.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"
#include "library/version.h"

namespace fv {
namespace {

constexpr int kVersionParts = 4;

CZaLog* FindLog(CZaNotify& hub, int32_t index) { return hub.Log(static_cast<uint32_t>(index)); }

}  // namespace

int FramevaultImp::GetVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
  SetIfGiven(major, kVersionMajor);
  SetIfGiven(minor, kVersionMinor);
  SetIfGiven(build, kVersionBuild);
  SetIfGiven(revision, kVersionRevision);
  return kVersionParts;
}

void FramevaultImp::IsIrcEnabled(int32_t* enabled) {
  SetIfGiven(enabled, m_context.parameters.LogIrc());
}

int FramevaultImp::SetParameterCallbacks(int32_t group, ParameterSetter setter,
                                         ParameterGetter getter, void* context1, void* context2) {
  return Locked([&] {
    return !AnyServiceRuns() &&
           m_context.host.SetParameterCallbacks(group, setter, getter, context1, context2);
  });
}

// These two wait for the old callback, so they hold no lock that it might want.
int FramevaultImp::SetNotifyCallback(ZaNotifyCallback callback, void* context1, void* context2) {
  return Guarded([&] { return m_context.hub.SetNotifyCallback(callback, context1, context2); });
}

int FramevaultImp::SetFileCallback(ZaFileCallback callback, void* context1, void* context2) {
  return Guarded([&] { return m_context.hub.SetFileCallback(callback, context1, context2); });
}

int FramevaultImp::SetClockCallback(ClockCallback clock, void* context1, void* context2) {
  return Locked([&] {
    if (m_recording.IsRunning()) return false;
    m_context.host.SetClock(clock, context1, context2);
    return true;
  });
}

int FramevaultImp::GetLastError(uint32_t* category, uint32_t* errorIndex, ZaChar* text,
                                int32_t textSize, int32_t* length) {
  return Guarded([&] {
    const LastError error = m_context.hub.GetLastError();
    const std::u16string wideText = ToUtf16(error.text);
    SetIfGiven(category, error.category);
    SetIfGiven(errorIndex, error.index);
    SetIfGiven(length, wideText.size() + 1);
    return text == nullptr || CopyToHost(wideText, text, textSize);
  });
}

void FramevaultImp::SetLogLevel(int32_t log, uint32_t level) {
  CZaLog* const target = FindLog(m_context.hub, log);
  const LogLevel minimum{level};
  if (target != nullptr && minimum <= LogLevel::kOff) target->SetMinLevel(minimum);
}

void FramevaultImp::SetLogEventTime(int32_t log, uint32_t on) {
  if (CZaLog* target = FindLog(m_context.hub, log)) target->SetPrefixEventTime(on != 0);
}

void FramevaultImp::SetLogWriteTime(int32_t log, uint32_t on) {
  if (CZaLog* target = FindLog(m_context.hub, log)) target->SetPrefixWriteTime(on != 0);
}

void FramevaultImp::SetLogThreadId(int32_t log, uint32_t on) {
  if (CZaLog* target = FindLog(m_context.hub, log)) target->SetPrefixThreadId(on != 0);
}

int FramevaultImp::OpenLog(int32_t log, const ZaChar* path, const ZaChar* path2, uint64_t sizeLimit,
                           uint32_t lineChars, uint32_t lineCount) {
  return Guarded([&] {
    CZaLog* const target = FindLog(m_context.hub, log);
    const auto first = PathFromHost(path);
    const auto second = path2 != nullptr ? PathFromHost(path2) : std::string();
    return target != nullptr && first && second &&
           target->Open({*first, *second, sizeLimit, static_cast<int32_t>(lineChars),
                         static_cast<int32_t>(lineCount)});
  });
}

int FramevaultImp::CloseLog(int32_t log) {
  return Guarded([&] {
    CZaLog* const target = FindLog(m_context.hub, log);
    if (target != nullptr) target->Close();
    return target != nullptr;
  });
}

int FramevaultImp::WriteLog(uint32_t log, uint32_t level, const ZaChar* format, ...) {
  CZaLog* const target = m_context.hub.Log(log);
  const LogLevel importance{level};
  if (target == nullptr || importance > LogLevel::kImportant || format == nullptr) return 0;

  va_list arguments;
  va_start(arguments, format);
  const bool written = Guarded([&] {
    const auto text = FormatWide(format, arguments);
    return text && target->Write(importance, *text);
  });
  va_end(arguments);
  return written;
}

int FramevaultImp::GetStatus(uint32_t* warning, uint32_t* error, ZaLocationInfo* location,
                             ZaLocationRecord* record, uint32_t* brokenSet, uint64_t* brokenSeq) {
  const auto status = Guarded([&] { return m_context.hub.GetStatus(); });
  SetIfGiven(warning, status && status->warningSeen);
  SetIfGiven(error, status && status->errorSeen);
  SetIfGiven(brokenSet, status && status->firstBrokenSeq);
  if (!status) return 0;
  SetIfGiven(location, status->firstErrorAt.location);
  SetIfGiven(record, status->firstErrorAt.record);
  SetIfGiven(brokenSeq, status->firstBrokenSeq.value_or(0));
  return 1;
}

}  // namespace fv
