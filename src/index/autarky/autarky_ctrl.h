#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/thread.h"
#include "framevault/channel_list.h"
#include "index/autarky/autarky_setup.h"
#include "index/query/query_dispatcher.h"

namespace fv {

class CAutarkyScanner;
class CZaNotify;
struct Parameters;
struct ResourcePools;

// The controller of the autarky index, which serves recordings from their dat files alone and never
// changes a file. Queries run one at a time, on its own thread or on their callers'.
//
// Start, Run and Stop are called by one thread at a time; the rest is thread-safe. Without an
// index, questions have empty answers.
class CAutarkyCtrl final : private IQueryController {
 public:
  CAutarkyCtrl(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools);
  ~CAutarkyCtrl();

  // Builds the index, in place of any earlier one. Failures are reported; a refused set-up changes
  // nothing, and any other failure leaves no index.
  [[nodiscard]] bool Start(const AutarkySetup& setup);
  // Starts the thread, if there is to be one, and opens for queries. False without an index.
  [[nodiscard]] bool Run();
  // Answers the queries that were accepted and gives back all it borrowed.
  void Stop();

  // Where the queries of this index are posted.
  QueryDispatcher& Queries() { return m_queries; }

  // Both in ascending order.
  std::vector<ChannelListRow> GetChannelList() const;
  std::vector<uint64_t> GetServerIdList() const;

  // The days on which a dat of the channels (of all, when none is given) begins, by its name:
  // ascending, in a calendar that is `biasMinutes` ahead of the recorder's clock. `from` is the
  // recorder's time at which the first wanted day begins.
  std::vector<_ZATIME> GetRecordDays(std::span<const ChannelKey> channels,
                                     const std::optional<_ZATIME>& from, int biasMinutes) const;

  // Whether a dat reaches into the quarter hours from `begin` to `end`: one answer for each channel
  // or, when none is given, one for all channels together.
  std::vector<bool> HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                              const _ZATIME& end);

  // The bytes read through the read cache since the last call; 0 while it waits for its thread.
  uint64_t TakeBytesRead();

 private:
  bool Execute(IdxQueryMsg& message) override;
  void OnQueryQueued() override { m_thread.Wake(); }

  bool Accepts(const AutarkySetup& setup);
  void ThreadProc(ThreadSignals& signals);

  CZaNotify& m_hub;
  const Parameters& m_parameters;
  ResourcePools& m_pools;

  mutable std::mutex m_mutex;  // the controller's lock: held for the whole of a query or a question
  bool m_threaded = true;
  std::unique_ptr<CAutarkyScanner> m_scanner;  // null without an index

  QueryDispatcher m_queries{*this};
  CWxThread m_thread;
};

}  // namespace fv
