#pragma once

#include <atomic>
#include <cstdint>

namespace fv {

// Bytes moved since the statistics last asked. Counts only while they are enabled. Thread-safe.
class CZaIoCounter {
 public:
  explicit CZaIoCounter(const std::atomic<bool>& enabled) : m_enabled(enabled) {}

  void AddRead(uint64_t bytes) {
    if (m_enabled) m_bytesRead += bytes;
  }
  void AddWrite(uint64_t bytes) {
    if (m_enabled) m_bytesWritten += bytes;
  }

  // The count, which starts again at 0.
  uint64_t TakeRead() { return m_bytesRead.exchange(0); }
  uint64_t TakeWritten() { return m_bytesWritten.exchange(0); }

 private:
  const std::atomic<bool>& m_enabled;
  std::atomic<uint64_t> m_bytesRead = 0;
  std::atomic<uint64_t> m_bytesWritten = 0;
};

}  // namespace fv
