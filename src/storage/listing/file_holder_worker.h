#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/thread.h"
#include "storage/listing/held_files.h"

namespace fv {

class CZaNotify;

// The numbers reach the host, in the text and as the kind of a report.
enum class ListingState : uint32_t {
  kOk = 0,  // listing, or listed to the end
  kNoThread = 1,
  kNoMemory = 2,
  kUnreadable = 3,  // the volume or the folder failed, or a call to it hangs
};

struct WorkerProgress {
  int listed = 0;
  ListingState state = ListingState::kOk;
  bool done = false;
};

// Lists one storage location on a thread of its own and then holds its files in memory. The
// listing deletes files that have a storage name but the wrong size or a name that does not parse.
// One thread at a time may call a worker; the holder set's guard sees to that.
class CZaFileHolderWorker {
 public:
  CZaFileHolderWorker(CZaNotify& hub, std::string root, int location, uint64_t hostServerId);
  ~CZaFileHolderWorker();

  const std::string& Root() const { return m_root; }

  [[nodiscard]] bool Start();

  // False when the time ran out before the listing ended.
  [[nodiscard]] bool WaitUntilDone(std::chrono::milliseconds limit);

  // Also gives up, with a report, on a listing that has hung in the disk for a minute.
  WorkerProgress GetProgress();

  // Ends the thread, or leaves it behind if it hangs. A complete listing is held from here on.
  void Stop();

  // Empty until a complete listing has been stopped.
  HeldFiles& Files() { return m_files; }

  // Shorthands for the operations of Files().
  void BeginFetch(FileKinds kinds) { m_files.BeginFetch(kinds); }
  std::optional<ZaFileInfo> FetchNext() { return m_files.FetchNext(); }
  bool RemoveIdx(const ZaFileInfo& idx) { return m_files.RemoveIdx(idx); }

 private:
  class Listing;

  CZaNotify& m_hub;
  const std::string m_root;
  const int m_location;
  std::shared_ptr<Listing> m_listing;  // shared with the thread, which may outlive the worker
  HeldFiles m_files;
  CWxThread m_thread;
};

}  // namespace fv
