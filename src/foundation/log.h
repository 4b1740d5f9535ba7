#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/thread.h"
#include "framevault/time.h"

namespace fv {

enum class LogLevel : uint32_t {
  kDetail = 0,
  kVerbose = 1,
  kInfo = 2,
  kImportant = 3,
  kOff = 4,  // only as a log's minimum
};

struct LogConfig {
  std::string path;
  // A rotating log has both: `path` keeps the older lines and `path2` the newer.
  std::string path2;
  uint64_t sizeLimit = 0;
  int32_t lineChars = 0;  // with the terminating zero; at least 16
  int32_t lineCount = 0;  // lines that may wait for the disk; below 1 means 8
};

// A log file written by a thread of its own, so that reporting does not wait for the disk.
// Thread-safe. The level and the prefixes outlast Close.
class CZaLog {
 public:
  ~CZaLog() { Close(); }

  // False when the log is open or the configuration is not one of the two forms.
  [[nodiscard]] bool Open(const LogConfig& config);
  // Writes every waiting line first.
  void Close();

  // Waits only while the queue of lines is full. True when the line was taken or is below the
  // minimum level; false when the log is closed.
  bool Write(LogLevel level, std::string_view text);

  bool Wants(LogLevel level) const { return level >= m_minLevel; }
  void SetMinLevel(LogLevel level) { m_minLevel = level; }
  void SetPrefixEventTime(bool on) { m_prefixEventTime = on; }
  void SetPrefixWriteTime(bool on) { m_prefixWriteTime = on; }
  void SetPrefixThreadId(bool on) { m_prefixThreadId = on; }

  // The first file; "" while the log is closed.
  std::string Path() const;

 private:
  struct Line {
    std::string text;
    _ZATIME time;
    uint32_t threadId = 0;
  };

  void Run(ThreadSignals& signals, const LogConfig& config);
  std::vector<Line> TakeLines();
  std::string Render(const Line& line) const;

  std::atomic<LogLevel> m_minLevel = LogLevel::kOff;
  std::atomic<bool> m_prefixEventTime = true;
  std::atomic<bool> m_prefixWriteTime = false;
  std::atomic<bool> m_prefixThreadId = false;

  std::mutex m_lifecycleMutex;
  mutable std::mutex m_mutex;
  std::condition_variable m_roomOrClosed;
  bool m_open = false;
  LogConfig m_config;
  std::deque<Line> m_lines;
  CWxThread m_thread;
};

}  // namespace fv
