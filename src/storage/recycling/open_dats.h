#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "foundation/buffered_file.h"

namespace fv {

// The dats that were handed out and are still being written. Such a dat must stay in the tables and
// in the index, where its next section is going. Not thread-safe, but the files may be closed on
// any thread.
class OpenDats {
 public:
  // The dat counts as open until `file` is closed, on whichever path that happens.
  void Watch(uint64_t seq, _ZaFile& file) {
    std::erase_if(m_tokens, [](const auto& entry) { return entry.second.expired(); });
    file.m_openToken = std::make_shared<const uint64_t>(seq);
    m_tokens[seq] = file.m_openToken;
  }

  bool Contains(uint64_t seq) const {
    const auto found = m_tokens.find(seq);
    return found != m_tokens.end() && !found->second.expired();
  }

 private:
  std::map<uint64_t, std::weak_ptr<const void>> m_tokens;
};

}  // namespace fv
