#include "foundation/log.h"

#include <algorithm>
#include <optional>

#include "foundation/check.h"
#include "foundation/path.h"
#include "foundation/text_file.h"
#include "foundation/time.h"
#include "platform/file_system.h"

namespace fv {
namespace {

using namespace std::chrono_literals;

constexpr auto kFlushPeriod = 100ms;
constexpr size_t kLinesPerBatch = 16;
constexpr int32_t kMinLineChars = 16;
constexpr int32_t kDefaultLineCount = 8;
constexpr std::string_view kBufferFull = "Log Buffer Full";

// The one or two files of a log. They are open only during a batch, so that other programs may
// move or delete them in between. A line that cannot be written is lost.
class LogFiles {
 public:
  explicit LogFiles(const LogConfig& config)
      : m_config(config), m_size1(SizeOrZero(config.path)), m_size2(SizeOrZero(config.path2)) {}

  void Append(const std::string& line) {
    const uint64_t limit = m_config.sizeLimit;
    const bool second = limit != 0 && (m_size2 != 0 || m_size1 >= limit);
    if (second && m_size2 >= limit) Rotate();
    if (second != m_writingSecond) EndBatch();
    m_writingSecond = second;
    if (!m_writer) {
      // The host names its log files, so a link there leads where the host meant.
      auto opened = TextWriter::Open(second ? m_config.path2 : m_config.path,
                                     TextWriter::Start::kAtEnd, platform::Links::kFollow);
      if (!opened) return;
      m_writer.emplace(std::move(*opened));
    }
    m_writer->Write(line);
    (second ? m_size2 : m_size1) = m_writer->Size();
  }

  void EndBatch() { m_writer.reset(); }

 private:
  static uint64_t SizeOrZero(const std::string& path) {
    return Guarded([&]() -> uint64_t {
      if (path.empty()) return 0;
      const Result<uint64_t> size = platform::FileSize(path, platform::Links::kFollow);
      return size ? *size : 0;
    });
  }

  void Rotate() {
    EndBatch();
    static_cast<void>(platform::RenameReplacing(m_config.path2, m_config.path));
    m_size1 = std::exchange(m_size2, 0);
  }

  const LogConfig& m_config;
  uint64_t m_size1;
  uint64_t m_size2;
  bool m_writingSecond = false;
  std::optional<TextWriter> m_writer;
};

}  // namespace

bool CZaLog::Open(const LogConfig& config) {
  if (config.path.empty() || config.path2.empty() != (config.sizeLimit == 0)) return false;
  if (!FitsMaxPath(config.path) || !FitsMaxPath(config.path2)) return false;

  std::scoped_lock lock(m_lifecycleMutex, m_mutex);
  if (m_open) return false;
  m_config = config;
  m_config.lineChars = std::max(config.lineChars, kMinLineChars);
  if (config.lineCount < 1) m_config.lineCount = kDefaultLineCount;
  m_open =
      m_thread.Start("fv-log", [this, config](ThreadSignals& signals) { Run(signals, config); });
  return m_open;
}

void CZaLog::Close() {
  std::lock_guard lifecycle(m_lifecycleMutex);
  {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  m_roomOrClosed.notify_all();
  m_thread.Stop();
}

bool CZaLog::Write(LogLevel level, std::string_view text) {
  if (!Wants(level)) return true;
  const _ZATIME now = platform::LocalTime();
  const uint32_t threadId = m_prefixThreadId ? platform::CurrentThreadId() : 0;

  std::unique_lock lock(m_mutex);
  if (!m_open) return false;
  const size_t capacity = m_config.lineCount;
  if (m_lines.size() + 1 == capacity) m_lines.push_back({std::string(kBufferFull), now, threadId});
  if (m_lines.size() >= capacity / 2) m_thread.Wake();
  m_roomOrClosed.wait(lock, [&] { return !m_open || m_lines.size() < capacity; });
  if (!m_open) return false;
  m_lines.push_back({std::string(CutToChars(text, m_config.lineChars - 1)), now, threadId});
  return true;
}

std::string CZaLog::Path() const {
  std::lock_guard lock(m_mutex);
  return m_open ? m_config.path : "";
}

void CZaLog::Run(ThreadSignals& signals, const LogConfig& config) {
  LogFiles files(config);
  const auto flush = [&] {
    for (auto lines = TakeLines(); !lines.empty(); lines = TakeLines()) {
      for (const Line& line : lines) files.Append(Render(line));
      files.EndBatch();
    }
  };
  // The thread must outlive a shortage of memory: writers wait for it.
  while (signals.Wait(kFlushPeriod)) Guarded(flush);
  flush();
}

std::vector<CZaLog::Line> CZaLog::TakeLines() {
  std::lock_guard lock(m_mutex);
  const auto end = m_lines.begin() + std::min<ptrdiff_t>(kLinesPerBatch, std::ssize(m_lines));
  std::vector<Line> batch(std::make_move_iterator(m_lines.begin()), std::make_move_iterator(end));
  m_lines.erase(m_lines.begin(), end);
  m_roomOrClosed.notify_all();
  return batch;
}

std::string CZaLog::Render(const Line& line) const {
  const bool withEventTime = m_prefixEventTime;
  std::string text = withEventTime ? "[" + ToString(line.time) + "]" : "";
  if (m_prefixWriteTime) {
    const _ZATIME now = platform::LocalTime();
    text += "[" + ToString(now) + "]";
    if (withEventTime) text += Format("[%05" PRIu64 "]", ZaTimeDiff64(line.time, now));
  }
  if (m_prefixThreadId) text += Format("[%04u]", line.threadId);
  return text + " " + line.text + "\n";
}

}  // namespace fv
