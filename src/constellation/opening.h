#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "constellation/dat_reindexer.h"
#include "constellation/db_client.h"
#include "constellation/document_ledger.h"
#include "constellation/document_view.h"
#include "constellation/file_cache_worker.h"
#include "constellation/finalize_worker.h"
#include "constellation/index_array.h"
#include "constellation/recycle_worker.h"
#include "constellation/retry_queue.h"
#include "constellation/settings.h"
#include "constellation/store.h"
#include "constellation/unindexed_dats.h"
#include "index/query/idx_item_cache.h"
#include "index/query/read_file_cache.h"

namespace fv {

// The back end's folders in its one storage location.
struct CnFolders {
  // Empty when the files that they will hold would not fit a path.
  static std::optional<CnFolders> In(const std::string& location);

  // A failure shows when a folder is used.
  void Create() const;

  std::string location;
  std::string tmp;     // ranges read from the store
  std::string upload;  // finished dats on their way to the store
  std::string cache;
};

// All that lives from a controller's Open to its Stop. Each member is declared after those it uses.
struct Opening {
  struct Surroundings {
    CZaNotify& hub;
    const Parameters& parameters;
    ResourcePools& pools;
    CRecycleCtrl* recycle;
    RecycleTarget& controller;
  };

  Opening(const Surroundings& around, const CnSettings& chosenSettings, const CnFolders& folders,
          const CnDbClient& databaseClient, const CnStore& storeClient);

  const CnSettings settings;
  const CnDbClient database;
  const CnStore store;
  CnDocumentLedger ledger;
  struct GivenUp {
    size_t count = 0;  // since the last report
    ChannelHour latest;
  };
  CnRetryQueue retries;  // under the controller lock, as the next five are
  GivenUp givenUp;
  bool storeDirsFail = false;  // since a section's store folders could last be made
  CnUnindexedDats unindexed;
  // Those that this run made anew, whose later sections replace what may be in already.
  std::set<std::tuple<ChannelKey, int64_t, uint64_t>> reindexed;
  CnDatReindexer reindexer;
  const CnDocumentView documents;
  const ItemStorage itemStorage;
  CIdxItemCache itemCache;
  CConstellationWorkerFileCache fileCache;
  CZaReadFileCache readCache;
  CnIndexArray indexes;
  CConstellationWorkerFinalize finalize;
  CConstellationWorkerRecycle recycle;
};

}  // namespace fv
