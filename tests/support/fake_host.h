#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "format/server_blocks.h"
#include "framevault/time.h"

namespace fv::test {

inline constexpr uint64_t kLocalServerId = 7;

// Blocks that differ from server to server.
ServerBlocks MakeServerBlocks(uint64_t serverId);

// A host's settings and clock. Its callbacks take the object as their first context. Thread-safe.
class FakeHost {
 public:
  // A first run: the sequence state is 0, every parameter has its default, and there is no time.
  FakeHost();

  void Set(const std::string& name, int32_t value);
  // Empty for a name that nobody has set.
  std::optional<int32_t> Get(const std::string& name) const;
  // From now on the getter and the setter fail for this name.
  void Refuse(const std::string& name);
  // The clock stands still; without a time it fails.
  void SetTime(std::optional<_ZATIME> now);

  static int Getter(const char* name, int32_t* value, void* host, void* unused);
  static int Setter(const char* name, uint32_t value, void* host, void* unused);
  static int Clock(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* minute,
                   uint16_t* second, uint16_t* millisecond, void* host, void* unused);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, int32_t> m_values;
  std::set<std::string> m_refused;
  std::optional<_ZATIME> m_now;
};

}  // namespace fv::test
