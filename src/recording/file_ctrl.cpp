#include "recording/file_ctrl.h"

#include <algorithm>
#include <chrono>

#include "host/host_server_registry.h"
#include "host/parameters.h"
#include "recording/file_writer.h"
#include "recording/reports.h"
#include "recording/sec_file.h"
#include "recording/section_creation_info.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr ReportSite kNoSecFile{kFileCtrlSource, 179, NotifyKind::kWarning};
constexpr ReportSite kNoDatFile{kFileCtrlSource, 188};
constexpr ReportSite kChannelWithoutDat{kFileCtrlSource, 189, NotifyKind::kError};
constexpr ReportSite kNoBufferForTail{kFileCtrlSource, 327, NotifyKind::kWarning};
constexpr ReportSite kTailNotBuilt{kFileCtrlSource, 337, NotifyKind::kWarning};
constexpr ReportSite kCloseNotQueued{kFileCtrlSource, 388, NotifyKind::kWarning};

constexpr std::chrono::milliseconds kPeriod(100);

// The index sizes its arrays for this many.
size_t MaxSectionsPerDat(const Parameters& parameters) {
  return std::max<int64_t>(kMaxDatSpanMs / std::max(parameters.MinDurationInSection, 1), 1);
}

}  // namespace

CFileCtrl::CFileCtrl(const RecordingServices& services, CFileWriter& writer)
    : m_services(services), m_writer(writer) {}

bool CFileCtrl::Start() {
  return m_thread.Start("fv-file-ctrl", [this](ThreadSignals& signals) {
    while (signals.Wait(kPeriod)) CloseFinishedDats();
  });
}

void CFileCtrl::Stop() {
  m_thread.Stop();
  std::lock_guard lock(m_mutex);
  m_openFiles.MarkAllForClose();
  CloseFinishedDatsLocked();
  m_openFiles.Clear();
  m_cameraNames.Clear();
  m_withoutDat.Clear();
}

SecFilePtr CFileCtrl::GetSecFileForSection(const SectionCreationInfo& first) {
  std::lock_guard lock(m_mutex);
  SecFilePtr file = SelectDatLocked(first, /*mayContinue=*/true);
  // Still under the lock, or the thread could close the dat before the section has begun.
  if (file) file->AddPending();
  return file;
}

// The dat that the channel could not have is asked for once per key frame, so that recording
// resumes as soon as one can be had.
bool CFileCtrl::HasDatFor(const SectionCreationInfo& first) {
  std::lock_guard lock(m_mutex);
  return !m_withoutDat.Contains(first.channel) ||
         SelectDatLocked(first, /*mayContinue=*/false) != nullptr;
}

// Null after a report.
SecFilePtr CFileCtrl::SelectDatLocked(const SectionCreationInfo& first, bool mayContinue) {
  try {
    const bool renamed = SetCameraNameLocked(first.channel, first.label.camera_name);
    if (renamed) m_openFiles.MarkForClose(first.channel);
    SecFilePtr file;
    if (mayContinue) {
      file = m_openFiles.FindWritable(first, MaxSectionsPerDat(m_services.parameters));
    }
    return file ? file : OpenNewDatLocked(first, renamed);
  } catch (const std::bad_alloc&) {
    ReportChannel(m_services.hub, kNoSecFile, first.channel);
    return nullptr;
  }
}

// True when the channel is new here or had another name.
bool CFileCtrl::SetCameraNameLocked(const ChannelKey& channel, const CameraName& name) {
  const CameraName* known = m_cameraNames.Find(channel);
  if (known != nullptr && *known == name) return false;
  m_cameraNames.FindOrInsert(channel) = name;
  return true;
}

// All the memory that the dat needs here is had before the dat is: a dat that was handed out and is
// then dropped unused would be recycled in its turn, while the dat that had to make room for it is
// gone already.
SecFilePtr CFileCtrl::OpenNewDatLocked(const SectionCreationInfo& first, bool cameraNameChanged) {
  const bool longName = first.extended == Form::kLong;
  auto dat = std::make_shared<OpenDat>();
  dat->info.category = longName ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort;
  auto file = std::make_shared<CZaSecFile>(dat, first.label.camera_name, cameraNameChanged);
  m_openFiles.Reserve();
  auto issued = m_services.recycle.PrepareDatFile(first.start, first.channel, longName);
  if (!issued) {
    ReportChannel(m_services.hub, kNoDatFile, first.channel);
    NoteDatRefusedLocked(first.channel);
    return nullptr;
  }
  m_withoutDat.Erase(first.channel);
  dat->info = issued->info;
  dat->file = std::move(issued->file);
  m_openFiles.Add(file);
  // Left to the thread, a burst could fill several dats before the first of them is closed, and the
  // repair after a crash does not look that far back.
  CloseFinishedDatsLocked();
  return file;
}

// The host hears of it once, when the channel begins to drop its frames, and learns which storage
// the channel records to: the status names the location of the first such report.
void CFileCtrl::NoteDatRefusedLocked(const ChannelKey& channel) {
  if (m_withoutDat.Contains(channel)) return;
  m_withoutDat.Insert(channel, true);
  const int32_t location = m_services.recycle.FindGroupLocation(channel).value_or(kNoLocation);
  ReportChannel(m_services.hub, kChannelWithoutDat.At(location), channel, "has no dat file");
}

void CFileCtrl::RequestClose(const ChannelKey& channel) {
  std::lock_guard lock(m_mutex);
  m_openFiles.MarkForClose(channel);
  m_thread.Wake();
}

std::optional<uint64_t> CFileCtrl::FindOpenDatSeq(const ChannelKey& channel) const {
  std::lock_guard lock(m_mutex);
  const SecFilePtr file = m_openFiles.FindOpenFile(channel);
  return file ? std::optional(file->Info().seq) : std::nullopt;
}

std::optional<OpenDatInfo> CFileCtrl::GetOpenFileInfo(const ChannelKey& channel,
                                                      uint64_t seq) const {
  std::lock_guard lock(m_mutex);
  const SecFilePtr file = m_openFiles.FindBySeq(channel, seq);
  if (!file) return std::nullopt;
  return OpenDatInfo{IdentityOf(channel).target, file->GetCameraName()};
}

void CFileCtrl::CloseFinishedDats() {
  std::lock_guard lock(m_mutex);
  CloseFinishedDatsLocked();
}

void CFileCtrl::CloseFinishedDatsLocked() {
  while (const SecFilePtr file = m_openFiles.FindClosable()) {
    if (!QueueClose(*file)) return;  // the next pass tries again
    m_openFiles.Remove(file);
  }
}

// A dat without sections, or whose tail cannot be built, is closed as it is; the repair at the next
// start finds out what it holds.
bool CFileCtrl::QueueClose(const CZaSecFile& file) {
  WriteMsg msg;
  msg.type = WriteMsg::Type::kClose;
  msg.dat = file.Dat();
  msg.offset = file.NextPosition();
  if (file.SectionCount() > 0) msg.ending = MakeEnding(file);
  if (m_writer.Post(std::move(msg))) return true;
  m_services.hub.Notify(kCloseNotQueued);
  return false;
}

// Null after a report.
std::unique_ptr<DatEnding> CFileCtrl::MakeEnding(const CZaSecFile& file) const {
  const ChannelKey& channel = file.Info().chdef;
  auto ending = Guarded([] { return std::make_unique<DatEnding>(); });
  const auto build = [&] {
    *ending = file.BuildEnding(IdentityOf(channel));
    return true;
  };
  if (ending && Guarded(build)) return ending;
  ReportChannel(m_services.hub, ending ? kTailNotBuilt : kNoBufferForTail, channel);
  return nullptr;
}

FileIdentity CFileCtrl::IdentityOf(const ChannelKey& channel) const {
  const HostServerRegistry& registry = m_services.registry;
  const HostServerRecord host = registry.Local().value_or(HostServerRecord{});
  const HostServerRecord target =
      registry.Resolve(channel.serverId, m_services.aliases).value_or(host);
  return {.hostServerId = host.serverId,
          .targetServerId = channel.serverId,
          .host = host.blocks,
          .target = target.blocks};
}

}  // namespace fv
