#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/notify.h"
#include "support/temp_folder.h"

namespace fv::test {

// All that was written to an open log without prefixes. `write` adds a line to that log.
std::string ReadLogSoFar(const std::string& path,
                         const std::function<void(const std::string&)>& write);

// A running hub whose log 0 and deliveries a test can read. Each reader first waits for all that
// was reported before the call.
class ObservedHub {
 public:
  struct Report {
    NotifyKind kind;
    uint32_t sourceFileId;
    uint32_t sourceLine;

    friend bool operator==(const Report&, const Report&) = default;
  };

  ObservedHub();

  CZaNotify& Hub() { return m_hub; }

  // Every report at every level, a line each: "[kind @ file.line] text".
  std::string LogText();
  std::vector<Report> Reports();
  size_t CountReports(NotifyKind kind);
  std::vector<FileNotice> FileNotices();

 private:
  static void OnReport(uint32_t kind, uint32_t code, void* context, void* unused);
  static void OnFile(const ZaChar* path, const ZaFileInfo* file, void* context, void* unused);
  void AwaitDeliveries();

  TempFolder m_folder;
  std::mutex m_mutex;
  std::vector<Report> m_reports;
  std::vector<FileNotice> m_notices;
  CZaNotify m_hub;
};

}  // namespace fv::test
