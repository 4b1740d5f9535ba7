#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "foundation/buffered_file.h"

namespace fv {

// The dats that were handed out and are still being written. Such a dat must stay in the tables and
// in the index, where its next section is going. Also the dats that may not be renamed: chosen
// first, each would fail every request in turn. Not thread-safe, but the files may be closed on any
// thread.
class OpenDats {
 public:
  // The dat counts as open until `file` is closed, on whichever path that happens.
  void Watch(uint64_t seq, _ZaFile& file);
  // For as long as this object lives, which is until the next start.
  void Pin(uint64_t seq) { m_pinned.insert(seq); }
  bool IsPinned(uint64_t seq) const { return m_pinned.contains(seq); }

  bool Contains(uint64_t seq) const;

  // Whether the dat has been closed for so long that the index has told where it really ends. Until
  // then the end that we know may be that of a section hours before its last.
  bool IsSettled(uint64_t seq) const;

 private:
  struct Life {
    bool IsSettled() const;

    std::atomic<bool> open = true;
    std::atomic<uint32_t> closedAtMs = 0;
  };

  std::map<uint64_t, std::shared_ptr<Life>> m_lives;
  std::set<uint64_t> m_pinned;
};

}  // namespace fv
