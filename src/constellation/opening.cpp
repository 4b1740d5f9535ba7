/*
 * Derives the back end's folders from its storage location and wires together the objects that one
 * opening uses. CnFolders::In only works out the paths, while Create makes the folders. The
 * constructor of Opening copies the settings and both clients, then hands these members and the
 * paths on to the members that follow.
 */
#include "constellation/opening.h"

#include <tuple>

#include "foundation/path.h"
#include "foundation/resource_pools.h"
#include "platform/file_system.h"

namespace fv {
namespace {

// A long dat name and ".prefetch", or ".unindexed".
constexpr size_t kLongestNameChars = 98;

}  // namespace

// Tries a name of 98 characters in two folders, so that a location too long is refused here and
// not when a file is written. The tests run left to right: `cache` and `upload` are read only once
// known to be set.
std::optional<CnFolders> CnFolders::In(const std::string& location) {
  const auto tmp = JoinPath(location, "tmp");
  const auto upload = JoinPath(location, "upload");
  const auto cache = JoinPath(location, "cache");
  if (location.empty() || !tmp || !upload || !cache ||
      !JoinPath(*cache, std::string(kLongestNameChars, '0')) ||
      !JoinPath(*upload, std::string(kLongestNameChars, '0'))) {
    return std::nullopt;
  }
  return CnFolders{location, *tmp, *upload, *cache};
}

// Tries each folder even if an earlier one failed.
void CnFolders::Create() const {
  for (const std::string& folder : {tmp, upload, cache}) {
    std::ignore = platform::CreateFolder(folder);
  }
}

// Members are built in the order of their declaration in the class, whatever the order here, and
// destroyed in reverse.
Opening::Opening(const Surroundings& around, const CnSettings& chosenSettings,
                 const CnFolders& folders, const CnDbClient& databaseClient,
                 const CnStore& storeClient)
    : settings(chosenSettings),
      database(databaseClient),
      store(storeClient),
      reindexer(database, store, {folders.location, folders.upload, folders.tmp, folders.cache}),
      documents(around.hub, database, retries, unindexed),
      itemStorage(ItemStorage::For(around.hub, around.parameters, around.pools)),
      itemCache(itemStorage, settings.itemCacheBytes),
      fileCache(around.hub, settings, around.pools.ForFiles(), store, itemCache, folders.cache,
                folders.upload),
      readCache(around.hub, around.parameters, around.pools,
                {.locationRoots = {folders.location},
                 .recycle = around.recycle,
                 .remote = &fileCache,
                 .tmpFolder = folders.tmp}),
      indexes(
          {around.hub, settings, documents, itemStorage, itemCache, readCache, folders.location}),
      finalize(around.hub, settings, store, fileCache, ledger, folders.upload, folders.tmp),
      recycle(around.hub, settings, database, store, around.controller) {}

}  // namespace fv
