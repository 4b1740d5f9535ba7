#include "support/observed_hub.h"

#include <algorithm>
#include <atomic>

#include "foundation/check.h"
#include "support/wait.h"

namespace fv::test {
namespace {

constexpr int32_t kLineChars = 2048;
constexpr int32_t kLineCount = 1 << 20;  // never full, so no report waits and none is added

}  // namespace

std::string ReadLogSoFar(const std::string& path,
                         const std::function<void(const std::string&)>& write) {
  // Closing the log would flush it too, but would lose what other threads report meanwhile.
  static std::atomic<int> marks = 0;
  const std::string mark = Format("-- read %d --", ++marks);
  std::vector<std::string> lines;
  FV_CHECK(WaitUntil([&] {
    write(mark);  // again and again: a test may be failing writes
    lines = ReadFileLines(path);
    return std::ranges::count(lines, " " + mark) > 0;
  }));
  std::string text;
  for (const std::string& line : lines) {
    if (!line.empty() && !line.starts_with(" -- read ")) text += line.substr(1) + "\n";
  }
  return text;
}

ObservedHub::ObservedHub() {
  CZaLog& log = *m_hub.Log(0);
  log.SetMinLevel(LogLevel::kDetail);
  log.SetPrefixEventTime(false);
  FV_CHECK(
      log.Open({.path = m_folder / "hub.log", .lineChars = kLineChars, .lineCount = kLineCount}));
  FV_CHECK(m_hub.SetFileCallback(OnFile, this, nullptr));
  AwaitDeliveries();
  FV_CHECK(m_hub.Start());
}

std::string ObservedHub::LogText() {
  return ReadLogSoFar(m_folder / "hub.log", [this](const std::string& mark) {
    m_hub.Log(0)->Write(LogLevel::kOff, mark);
  });
}

std::vector<ObservedHub::Report> ObservedHub::Reports() {
  AwaitDeliveries();
  std::lock_guard lock(m_mutex);
  return m_reports;
}

size_t ObservedHub::CountReports(NotifyKind kind) {
  return std::ranges::count(Reports(), kind, &Report::kind);
}

std::vector<FileNotice> ObservedHub::FileNotices() {
  AwaitDeliveries();
  std::lock_guard lock(m_mutex);
  return m_notices;
}

// Setting a callback first delivers all that is queued.
void ObservedHub::AwaitDeliveries() { FV_CHECK(m_hub.SetNotifyCallback(OnReport, this, nullptr)); }

void ObservedHub::OnReport(uint32_t kind, uint32_t code, void* context, void* /*unused*/) {
  auto& self = *static_cast<ObservedHub*>(context);
  std::lock_guard lock(self.m_mutex);
  self.m_reports.push_back({static_cast<NotifyKind>(kind), code >> 16, code & 0xFFFF});
}

void ObservedHub::OnFile(const ZaChar* path, const ZaFileInfo* file, void* context,
                         void* /*unused*/) {
  auto& self = *static_cast<ObservedHub*>(context);
  std::lock_guard lock(self.m_mutex);
  self.m_notices.push_back({*file, ToUtf8(path)});
}

}  // namespace fv::test
