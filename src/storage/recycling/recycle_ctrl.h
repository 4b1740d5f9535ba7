#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/buffered_file.h"
#include "framevault/channel_list.h"
#include "host/host_callbacks.h"
#include "storage/recycling/channel_key_list.h"
#include "storage/recycling/channel_record.h"
#include "storage/recycling/dat_lock.h"
#include "storage/recycling/recycle_config.h"
#include "storage/recycling/recycle_peers.h"

namespace fv {

class CZaFileHolderSet;
class HostServerRegistry;
class RecycleWatchdog;
class ServerIdMap;
struct RecycleState;
struct ResourcePools;

// What the recycle control uses of the rest of the library. All of it outlives the control.
struct RecycleServices {
  CZaNotify& hub;
  const Parameters& parameters;
  ResourcePools& pools;
  const HostCallbacks& host;
  HostServerRegistry& registry;
  ServerIdMap& aliases;  // rebuilt by Start from the locations' alias files
};

// A storage file that was handed out, open at position 0.
struct IssuedFile {
  ZaFileInfo info{};
  ZaFilePtr file;
};

// The oldest dat that the main index holds of a channel.
struct IndexedChannel {
  ChannelKey channel{};
  uint64_t oldestDatSeq = 0;
};

// Owns the library's view of all storage files while the recording service is set up: hands files
// out, takes them back, and keeps the locations and channels within their limits by renaming the
// oldest dats into new files.
//
// Thread-safe. The work is done on the caller's thread under the recycle lock, which is held across
// the file system calls. The questions that queries ask, the dat locks among them, take only a
// short lock of their own, which recycling takes to change what they read and never across a file
// call; so no query waits for a rename or an erase. Failures are reported before they are
// returned. The operations from Connect to Stop are for one thread at a time. While the control is
// not started, requests fail and questions have empty answers.
// Where a new idx file may come from: kDatIfRecorded spares every dat for a channel that is not
// recorded any more, whose dats are indexed where they lie.
enum class IdxSource { kAny, kDatIfRecorded };

class CRecycleCtrl {
 public:
  explicit CRecycleCtrl(const RecycleServices& services);
  ~CRecycleCtrl();

  // Only while stopped. The peers must live until the next Stop.
  void Connect(const RecyclePeers& peers) { m_peers = peers; }

  // Checks the configuration, builds the tables from the sorted listing in `holders`, posts the
  // repairs that the listing calls for, and resumes the sequence numbers above `saved` and above
  // every file found. In Constellation mode `holders` may be null: the locations count as empty.
  // Call Stop also after a failure, which leaves the watchdog running.
  [[nodiscard]] bool Start(const RecycleConfig& config, CZaFileHolderSet* holders,
                           const SeqState& saved);

  // Starts the watchdog unless it runs. Start does so itself.
  [[nodiscard]] bool StartWatchdog();

  // Posts the repair of the day of each broken idx file, and withdraws that day's idx files from
  // the listing so that the next index build passes them over.
  [[nodiscard]] bool PostRepairs(CZaFileHolderSet& holders, std::span<const ZaFileInfo> brokenIdx);

  void Stop();

  // The next dat of a configured channel, open for writing and all zero where the volume can
  // arrange that. It is neither recycled nor expired until `file` has been closed.
  [[nodiscard]] std::optional<IssuedFile> PrepareDatFile(const _ZATIME& time,
                                                         const ChannelKey& channel, bool longName);

  // Lends a spare file to a configured channel, open for writing. Give it back with DisposeFile.
  [[nodiscard]] std::optional<IssuedFile> AllocateStoreFile(const ChannelKey& channel);

  // The channel's next idx file on the location, open for reading and writing and full of stale
  // bytes. `day` is a pure date. Where `source` spares every dat, it is the channel's reserved
  // spare, another spare or a new file. Otherwise, on a full location, it is made of the dat there
  // that the rules would recycle for a dat of the channel, of none that holds what an index may
  // still take in or that its channel cannot spare: `forDat`, the dat whose section asks for the
  // file, and the channel's later dats, the day's dats, every channel's newest dat, one closed
  // moments ago and one that a reader holds all stay. Empty, after a report, where none may go. It
  // takes the next number unless `seq` is one that the set-up has set aside for it.
  [[nodiscard]] std::optional<IssuedFile> RequestIdxFile(
      const _ZATIME& day, const ChannelKey& channel, int location, bool longName,
      IdxSource source = IdxSource::kAny, std::optional<uint64_t> forDat = std::nullopt,
      std::optional<uint64_t> seq = std::nullopt);

  // Closes `handle` if it is open and makes the file a spare. A dat that is still in the tables
  // stays what it is.
  [[nodiscard]] bool DisposeFile(const ZaFileInfo& file, ZaFilePtr handle = {});

  // Takes a closed dat, its channel's oldest, out of the storage and into `folder`; a locked one is
  // copied. When that fails the dat still leaves the tables, but keeps its name and bytes.
  [[nodiscard]] bool MoveDatFile(const ZaFileInfo& dat, const std::string& folder);

  // Makes spares of up to `maximum` dats that are beyond their channel's size or time-span limit.
  // Returns how many.
  [[nodiscard]] std::optional<int> RecycleExpired(const _ZATIME& now, int maximum);

  // Empty when the dat has left the storage or the modes clash. A dat that recycling is renaming
  // now is waited for: it is then gone, or stayed and is locked. A locked dat is not recycled: it
  // stays in the tables and the index, and requests take the next dat that the rules let go. It may
  // still expire or be moved, and then becomes a spare at its last unlock, or, where recycling is
  // busy then, when it is done.
  [[nodiscard]] DatLock LockDatFile(const ZaFileInfo& dat, DatLockMode mode);

  // The host's shared locks, counted apart from the library's: an unlock fails for a dat that the
  // host does not hold, and a Stop drops all of them. The control remembers what a Stop dropped:
  // an unlock of such a dat, while stopped or after the next Start, is taken for one of those,
  // fails, and leaves the locks taken since, by whoever, as they are.
  [[nodiscard]] bool LockDatFileByPath(const std::string& path);
  [[nodiscard]] bool UnlockDatFileByPath(const std::string& path);

  int GetLocationCount() const;
  std::vector<ZaLocationInfo> CopyLocations() const;
  bool UsesRecord() const;

  // Whether dats are handed out for the channel: it is configured, no slave and not removed.
  bool IsRecordingChannel(const ChannelKey& channel) const;
  // The location of the channel's group that its dats go to now, which a report about its recording
  // can name. Empty for a channel that is not configured, or when none of its group's has room.
  std::optional<int> FindGroupLocation(const ChannelKey& channel) const;

  // Empty when the proposal is invalid.
  [[nodiscard]] std::optional<ConfigurationDiff> CompareConfiguration(
      std::span<const ZaLocationInfo> locations, std::span<const channel_info> channels) const;

  // Every channel with dats, slaves merged into their masters. A channel's oldest dat is the oldest
  // that the index holds too.
  std::vector<ChannelListRow> ListChannels(std::span<const IndexedChannel> indexed) const;

  // Stops recording the channel and frees its files, and those of its slaves, for recycling.
  [[nodiscard]] bool RemoveChannel(const ChannelKey& channel);

  // The time-span limits are judged by this list from now on.
  [[nodiscard]] bool SetIndexedChannels(const ChannelKeyList& channels);

  // What has become of each dat, by number, that an idx file of `channel` on `location` lists;
  // empty while the control is not started. The index asks under its own lock, as it may for all
  // it calls here: the control only queues to the index, and this question waits for no file call.
  std::vector<ListedDat> CheckListedDats(const ChannelKey& channel, int location,
                                         std::span<const uint64_t> seqs) const;

  // The channel's newest dat, over all locations, with a number below `limit`.
  std::optional<ZaFileInfo> FindNewestDatBelow(const ChannelKey& channel, uint64_t limit) const;

  // The time before which the channel's recordings had expired at the last RecycleExpired. Empty
  // for a channel without a time-span limit.
  std::optional<_ZATIME> GetTimeSpanCutoff(const ChannelKey& channel) const;

 private:
  friend class DatLock;

  // A lock of the host's that a Stop dropped, with how often it was taken.
  struct DroppedLock {
    ZaFileInfo dat{};
    int64_t count = 0;
  };

  bool UnlockDatFile(const ZaFileInfo& dat, uint64_t run);
  bool TakeDroppedHostLock(const ZaFileInfo& dat);
  bool UnlockWhileStopped(const std::string& path);
  void SpareUnlockedDatsIfIdle() const;
  void SpareUnlockedDats() const noexcept;
  void ResetTables();
  template <class Work>
  auto WithState(Work work) const -> std::invoke_result_t<Work, RecycleState&>;
  template <class Work>
  auto WithView(Work work) const -> std::invoke_result_t<Work, RecycleState&>;
  template <class Work>
  auto WithUnclaimed(const ZaFileInfo& dat, Work work) const
      -> std::invoke_result_t<Work, RecycleState&>;

  const RecycleServices m_services;
  RecyclePeers m_peers;
  const std::unique_ptr<RecycleWatchdog> m_watchdog;

  mutable std::mutex m_mutex;  // the recycle lock
  // The queries' lock: it comes after the recycle lock, and guards the state's pointer, the run
  // and the dropped locks as well as what the state publishes.
  mutable std::mutex m_viewMutex;
  mutable std::condition_variable m_claimsEnded;  // with the queries' lock
  std::unique_ptr<RecycleState> m_state;          // null unless started; changed under both locks
  uint64_t m_run = 0;                             // counts the starts
  SeqState m_reached;                             // by earlier runs: no number is ever given twice
  std::vector<DroppedLock> m_droppedHostLocks;
  // What resolves a dropped lock's path while stopped.
  std::vector<ZaLocationInfo> m_stoppedLocations;
  uint64_t m_stoppedHostServerId = 0;
};

}  // namespace fv
