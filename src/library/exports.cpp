// The exported functions that make a library object or take one.

#include <algorithm>
#include <memory>
#include <string_view>

#include "foundation/fnv.h"
#include "foundation/path.h"
#include "library/framevault_imp.h"
#include "library/host_arrays.h"
#include "library/version.h"
#include "platform/thread.h"

namespace fv {
namespace {

constexpr uint32_t kLogLineChars = 512;
constexpr uint32_t kLogLineCount = 256;
constexpr uint32_t kHashSelfTestFailed = 0x200;

void OpenLibraryLog(FramevaultImp& library, const ZaChar* path, const ZaChar* path2,
                    uint64_t sizeLimit) {
  CZaLog& log = library.Context().LibraryLog();
  log.SetMinLevel(LogLevel::kInfo);
  log.SetPrefixEventTime(true);
  log.SetPrefixWriteTime(false);
  log.SetPrefixThreadId(true);
  if (library.OpenLog(0, path, path2, sizeLimit, kLogLineChars, kLogLineCount) == 0) return;
  log.Write(LogLevel::kInfo, "");
  log.Write(LogLevel::kInfo, Format("Start Framevault(%s)", VersionText().c_str()));
}

}  // namespace
}  // namespace fv

using fv::FramevaultImp;

IFramevault* CreateFramevault(int32_t processPriority, const ZaChar* logPath,
                              const ZaChar* logPath2, uint64_t logSizeLimit) {
  return fv::Guarded([&]() -> IFramevault* {
    auto library = std::make_unique<FramevaultImp>();
    if (!library->Context().Init()) return nullptr;
    if (logPath != nullptr) fv::OpenLibraryLog(*library, logPath, logPath2, logSizeLimit);
    if (!fv::FnvSelfTest()) {
      library->Context().LibraryLog().Write(
          fv::LogLevel::kImportant, fv::Format("Platform Error(0x%X)", fv::kHashSelfTestFailed));
      return nullptr;
    }
    fv::platform::SetProcessPriority(processPriority);
    return library.release();
  });
}

int DestroyFramevault(IFramevault* library) {
  if (library == nullptr || !FramevaultImp::Of(*library).Retire()) return 0;
  delete library;
  return 1;
}

uint32_t GetFramevaultFileSize() { return fv::kStorageFileSize; }

int EnumFramevaultParameter(FV_ParamInfo* rows, int32_t capacity, int32_t* total, int32_t* copied) {
  return fv::Guarded([&] {
    std::vector<FV_ParamInfo> table;
    for (const fv::ParameterRow& row : fv::ParameterTable()) {
      FV_ParamInfo info{.name = {}, .group = row.group, .defaultValue = row.Default()};
      std::ranges::copy(std::string_view(row.name), info.name);
      table.push_back(info);
    }
    return fv::CopyRows(table, rows, capacity, total, copied);
  });
}

int GetFramevaultParameterDefault(const char* name, int32_t* value) {
  if (name == nullptr) return 0;
  const auto table = fv::ParameterTable();
  const auto row = std::ranges::find(table, std::string_view(name), &fv::ParameterRow::name);
  if (row == table.end() || row->group == kParamGroupSequence) return 0;
  fv::SetIfGiven(value, row->Default());
  return 1;
}

int FV_SetConstellationClients(IFramevault* library, IDocumentDatabase* database, IFileStore* store,
                               const ZaChar* storeBaseFolder) {
  if (library == nullptr || database == nullptr || store == nullptr) return 0;
  FramevaultImp& self = FramevaultImp::Of(*library);
  fv::CConstellationCtrl& constellation = self.Context().constellation;
  const bool replaced = self.Locked([&] {
    const auto folder = fv::PathFromHost(storeBaseFolder);
    return folder && !self.IsRecordingServiceRunning() &&
           constellation.ReplaceClients(*database, *store, *folder);
  });
  // Without the library lock: the old store may be waiting for the library to finish a fetch.
  if (replaced) fv::Guarded([&] { constellation.AwaitCallsIntoReplaced(); });
  return replaced;
}

IChannelInput* FV_OpenChannel(IFramevault* library, const ChannelKey* channel, uint32_t codec,
                              const char* cameraName, uint32_t checksumMethod, uint32_t channelWord,
                              int preRecording) {
  if (library == nullptr || channel == nullptr) return nullptr;
  const fv::ChannelSettings settings{
      .channel = *channel,
      .codec = codec,
      .cameraName = fv::BoundedView(cameraName, sizeof(fv::CameraName)),
      .checksumMethod = checksumMethod,
      .channelWord = channelWord,
      .preRecording = preRecording != 0};
  fv::CDataReceiver& receiver = FramevaultImp::Of(*library).Context().receiver;
  return fv::Guarded([&] { return receiver.OpenChannel(settings).release(); });
}

int FV_CloseChannel(IChannelInput* input) {
  const std::unique_ptr<fv::ChannelInput> handle(static_cast<fv::ChannelInput*>(input));
  return !handle || fv::Guarded([&] { return handle->Close(); });
}
