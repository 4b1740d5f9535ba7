#pragma once

namespace fv::test {

// While one lives, its thread runs the test's own code and not the library's. A program that makes
// heap allocations fail spares these.
class HostCode {
 public:
  HostCode() { ++m_depth; }
  HostCode(const HostCode&) = delete;
  HostCode& operator=(const HostCode&) = delete;
  ~HostCode() { --m_depth; }

  static bool IsRunning() { return m_depth > 0; }

 private:
  static inline thread_local int m_depth = 0;
};

}  // namespace fv::test
