/*
 * Stands in for the host program by serving named settings and a clock through plain callbacks.
 * Tests change the state through the methods while the library reaches the same maps through the
 * static functions, which cast their context back to the object. One mutex guards all of it, and
 * the callbacks return 0 for success and 1 for failure.
 */
#include "support/fake_host.h"

#include <algorithm>

#include "support/host_code.h"

namespace fv::test {

ServerBlocks MakeServerBlocks(uint64_t serverId) {
  ServerBlocks blocks;
  // Only the characters are copied, without a terminator: server 7 gives the 8 bytes "server-7".
  std::ranges::copy("server-" + std::to_string(serverId), blocks.info.begin());
  std::ranges::copy("identity-" + std::to_string(serverId), blocks.identity.begin());
  return blocks;
}

FakeHost::FakeHost()
    : m_values{{"PrevSeqHigh", 0}, {"PrevSeqLow", 0}, {"PrevIdxSeqHigh", 0}, {"PrevIdxSeqLow", 0}} {
}

void FakeHost::Set(const std::string& name, int32_t value) {
  std::lock_guard lock(m_mutex);
  m_values[name] = value;
}

std::optional<int32_t> FakeHost::Get(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  if (!m_values.contains(name)) return std::nullopt;
  return m_values.at(name);
}

void FakeHost::Refuse(const std::string& name) {
  std::lock_guard lock(m_mutex);
  m_refused.insert(name);
}

void FakeHost::SetTime(std::optional<_ZATIME> now) {
  std::lock_guard lock(m_mutex);
  m_now = now;
}

int FakeHost::Getter(const char* name, int32_t* value, void* host, void*) {
  const HostCode hostCode;
  auto& self = *static_cast<FakeHost*>(host);
  std::lock_guard lock(self.m_mutex);
  *value = -1;  // a getter that fails may leave anything behind
  if (self.m_refused.contains(name) || !self.m_values.contains(name)) return 1;
  *value = self.m_values.at(name);
  return 0;
}

// The value keeps its bits but changes sign type, so 0xFFFFFFFF is read back as -1. A refused name
// keeps its old value, which Get still returns because it ignores refusals.
int FakeHost::Setter(const char* name, uint32_t value, void* host, void*) {
  const HostCode hostCode;
  auto& self = *static_cast<FakeHost*>(host);
  std::lock_guard lock(self.m_mutex);
  if (self.m_refused.contains(name)) return 1;
  self.m_values[name] = static_cast<int32_t>(value);
  return 0;
}

int FakeHost::Clock(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour,
                    uint16_t* minute, uint16_t* second, uint16_t* millisecond, void* host, void*) {
  auto& self = *static_cast<FakeHost*>(host);
  std::lock_guard lock(self.m_mutex);
  if (!self.m_now) return 1;
  *year = self.m_now->wYear;
  *month = self.m_now->wMonth;
  *day = self.m_now->wDay;
  *hour = self.m_now->wHour;
  *minute = self.m_now->wMinute;
  *second = self.m_now->wSecond;
  *millisecond = self.m_now->wMilliseconds;
  return 0;
}

}  // namespace fv::test
