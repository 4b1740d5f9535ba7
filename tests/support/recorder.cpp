/*
 * Drives one library object through its public interface and collects what it reports.
 * Construction prepares location folders and creates the object with its log, callbacks,
 * parameters, clock and local server; services run only after `Setup` and `StartService`.
 * Callbacks append to lists under a mutex, and readers first install the callbacks anew to flush
 * pending deliveries. `Destroy` and `Create` together replace the object, while the configuration,
 * log file and lists stay in the recorder.
 */
#include "support/recorder.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "foundation/check.h"
#include "foundation/text.h"
#include "support/footage.h"
#include "support/host_code.h"
#include "support/wait.h"

namespace fv::test {
namespace {

constexpr const char* kLogName = "framevault.log";

// An empty vector may return a non-null `data()`; this makes the pointer null whenever the count
// passed with it is 0.
template <class T>
const T* DataOrNull(const std::vector<T>& rows) {
  return rows.empty() ? nullptr : rows.data();
}

}  // namespace

// A given `folder` holds only the locations; the log stays in the temporary folder either way.
// Passing the same `folder` to a second recorder lets it find the first one's recordings.
Recorder::Recorder(int locationCount, const std::string& folder) {
  for (int i = 0; i < locationCount; ++i) {
    const std::string root = (folder.empty() ? m_folder.Path() : folder) + Format("/disk%d", i);
    std::filesystem::create_directories(root);
    locations.push_back(MakeLocation(root, /*groupId=*/0, /*recycleCondition=*/1));
  }
  AddChannel(Channel(0));
  host.Set("MaxChannelCount", 8);
  Create();
}

// Runs before any member is destroyed, so callbacks made while the services stop still find the
// mutex and the lists.
Recorder::~Recorder() { Destroy(); }

void Recorder::AddChannel(const ChannelKey& channel, int32_t sizeLimitMb, int32_t limitHours) {
  channels.push_back(
      {.channel = channel, .sizeLimitMb = sizeLimitMb, .timeSpanLimitHours = limitHours});
}

// `Create` introduces only the local server, so after a `Reload` other servers have to be added
// again.
void Recorder::AddServer(uint64_t serverId) {
  const ServerBlocks server = MakeServerBlocks(serverId);
  FV_CHECK(m_library->UpdateHostServerInfo(serverId, server.info.data(), kServerInfoSize,
                                           server.identity.data(), kServerIdentitySize));
}

bool Recorder::Setup() {
  return m_library->SetupService(DataOrNull(locations), nullptr, std::ssize(locations),
                                 DataOrNull(channels), std::ssize(channels), DataOrNull(limits),
                                 std::ssize(limits), suspectIdxSeq, !channels.empty(),
                                 useWorkerThread, nullptr) == 1;
}

bool Recorder::Start() { return Setup() && m_library->StartService() == 1; }

// Repair counts as done when both counters reach their totals, which also holds at 0 of 0, when
// there is nothing to repair.
bool Recorder::AwaitRepair() {
  const bool done = WaitUntil([&] {
    uint32_t datsDone = 0, datsTotal = 0, idxDone = 0, idxTotal = 0;
    m_library->GetRepairProgress(nullptr, &datsDone, &datsTotal, &idxDone, &idxTotal);
    return datsDone == datsTotal && idxDone == idxTotal;
  });
  // The index takes in the repaired files on its next pass, which a query may still precede.
  uint64_t datId = 0;
  uint32_t sectionIndex = 0;
  // The extent is discarded; the query is made only for the index pass that it brings about.
  m_library->GetDatExtent(Player(*m_library, Channel(0)).Query(), &datId, &sectionIndex, nullptr);
  return done;
}

bool Recorder::StartAutarky(LocationView folders) {
  return m_library->SetupAutarkyService(folders.data(), std::ssize(folders), nullptr, 0, nullptr,
                                        useWorkerThread) == 1 &&
         m_library->StartAutarkyService() == 1;
}

// The new object is created but not set up, so `Start` has to be called again. After `Unload` the
// first step does nothing.
void Recorder::Reload() {
  Destroy();
  Create();
}

// `Destroy` leaves the pointer as it was. Clearing it here keeps the destructor or a later
// `Reload` from destroying the object twice.
void Recorder::Unload() {
  Destroy();
  m_library = nullptr;
}

std::string Recorder::Root(size_t location) const { return RootPath(locations.at(location)); }

LastError Recorder::GetLastError() {
  uint32_t category = 0;
  uint32_t index = 0;
  ZaChar text[1024];
  FV_CHECK(m_library->GetLastError(&category, &index, text, std::size(text), nullptr));
  return {ErrorCategory{category}, index, ToUtf8(text)};
}

// The mark is passed as an argument and not as the format, so a percent sign in it is written as
// it stands. `%hs` takes the narrow string within the UTF-16 format.
std::string Recorder::LogText() {
  return ReadLogSoFar(m_folder / kLogName, [this](const std::string& mark) {
    m_library->WriteLog(0, 3, u"%hs", mark.c_str());
  });
}

// The flush must come before the lock: the callbacks take the same mutex, so waiting for them
// while holding it would deadlock.
std::vector<Recorder::Report> Recorder::Reports() {
  SetCallbacks();
  std::lock_guard lock(m_mutex);
  return m_reports;
}

size_t Recorder::CountReports(NotifyKind kind) {
  return static_cast<size_t>(std::ranges::count(Reports(), kind, &Report::kind));
}

std::vector<FileNotice> Recorder::FileNotices() {
  SetCallbacks();
  std::lock_guard lock(m_mutex);
  return m_notices;
}

void Recorder::Create() {
  m_library = CreateFramevault(0, nullptr, nullptr, 0);
  FV_CHECK(m_library != nullptr);
  m_library->SetLogLevel(0, 0);
  m_library->SetLogEventTime(0, 0);
  if (m_library->OpenLog(0, ToUtf16(m_folder / kLogName).c_str(), nullptr, 0,
                         /*lineChars=*/1024, /*lineCount=*/1 << 16) != 1) {
    // The pointer is cleared before the failure is raised, so that a later `Destroy` finds nothing
    // to do.
    FV_CHECK(DestroyFramevault(std::exchange(m_library, nullptr)));
    RequireSetUp(false, "no log in " + m_folder.Path());
  }
  SetCallbacks();

  // Only the sequence group gets a setter; the library can read the other two groups but not write
  // them.
  FV_CHECK(m_library->SetParameterCallbacks(kParamGroupSequence, FakeHost::Setter, FakeHost::Getter,
                                            &host, nullptr));
  for (const FV_ParamGroup group : {kParamGroupRuntime, kParamGroupCapacity}) {
    FV_CHECK(m_library->SetParameterCallbacks(group, nullptr, FakeHost::Getter, &host, nullptr));
  }
  FV_CHECK(m_library->SetClockCallback(FakeHost::Clock, &host, nullptr));
  const ServerBlocks local = MakeServerBlocks(kLocalServerId);
  FV_CHECK(m_library->SetLocalHostServerInfo(kLocalServerId, local.info.data(), kServerInfoSize,
                                             local.identity.data(), kServerIdentitySize));
}

// Both services are stopped before the object goes. A null pointer, as `Unload` leaves it, is
// accepted.
void Recorder::Destroy() {
  if (m_library == nullptr) return;
  m_library->StopAutarkyService();
  m_library->StopService();
  FV_CHECK(DestroyFramevault(m_library));
}

// Replacing a callback delivers what is queued for it.
void Recorder::SetCallbacks() {
  const auto onReport = [](uint32_t kind, uint32_t code, void* context, void*) {
    const HostCode hostCode;
    auto& self = *static_cast<Recorder*>(context);
    std::lock_guard lock(self.m_mutex);
    self.m_reports.push_back({NotifyKind{kind}, code >> 16, code & 0xFFFF});
  };
  const auto onFile = [](const ZaChar* path, const ZaFileInfo* file, void* context, void*) {
    const HostCode hostCode;
    auto& self = *static_cast<Recorder*>(context);
    std::lock_guard lock(self.m_mutex);
    self.m_notices.push_back({*file, ToUtf8(path)});
  };
  FV_CHECK(m_library->SetNotifyCallback(onReport, this, nullptr));
  FV_CHECK(m_library->SetFileCallback(onFile, this, nullptr));
}

}  // namespace fv::test
