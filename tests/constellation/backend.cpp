/*
 * Wraps a real in-memory database and a real folder store with switches that let a test make them
 * fail, stall or run a hook at a chosen moment. Calls are counted or recorded before the switches
 * decide their outcome, so a test also sees the attempts that failed. Records shared between
 * threads are guarded by the mutex and handed out as copies.
 */
#include "constellation/backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "framevault/clients.h"

namespace fv::test {
namespace {

struct CollectingSink final : IDocumentSink {
  int OnDocument(const char* document) override {
    documents.emplace_back(document);
    return 1;
  }

  std::vector<std::string> documents;
};

}  // namespace

// In memory: on disk every insert is synced, and some tests make thousands.
SwitchedDatabase::SwitchedDatabase() : m_real(framevault::OpenSqliteDatabase(":memory:")) {}

std::vector<std::string> SwitchedDatabase::Documents(const FV_Collection& collection) {
  const bool holdsSections = std::string_view(collection.name).starts_with("video_index");
  const FV_FindRequest request{
      R"({"ZAVO":1})", R"({"_id":0})",
      holdsSections ? R"({"datId":1,"sectionIdx":1})" : R"({"date":1,"hour":1})", 0};
  CollectingSink sink;
  int complete = 0;
  // Asks the real database directly, so it works while the switches are set to fail and does not
  // add to the recorded finds.
  EXPECT_TRUE(m_real->Find(collection, request, sink, &complete));
  return sink.documents;
}

std::vector<std::string> SwitchedDatabase::Inserted() const {
  const std::lock_guard lock(m_mutex);
  return m_inserted;
}

std::vector<std::string> SwitchedDatabase::FindTexts() const {
  const std::lock_guard lock(m_mutex);
  return m_findTexts;
}

int SwitchedDatabase::Find(const FV_Collection& collection, const FV_FindRequest& request,
                           IDocumentSink& sink, int* complete) {
  ++finds;
  {
    const std::lock_guard lock(m_mutex);
    m_findTexts.push_back(std::string(request.filter) + " " + request.projection);
  }
  // Thrown after the lock is released and the attempt recorded.
  if (throws) throw std::runtime_error("connection lost");
  return up && !findsFail && m_real->Find(collection, request, sink, complete);
}

int SwitchedDatabase::Insert(const FV_Collection& collection, const char* document) {
  // Raised before the wait, so a test can see that an insert is being held. The wait lasts as long
  // as the flag is true.
  ++stalledInserts;
  stalled.wait(true);
  --stalledInserts;
  // Runs before the lock is taken, so the hook may itself call Inserted or FindTexts.
  if (beforeInsert) beforeInsert();
  const std::lock_guard lock(m_mutex);
  m_inserted.emplace_back(document);
  const bool isOverview = std::string_view(collection.name).starts_with("video_overview");
  // Only overview inserts use up the count: with 2 set, the next two are refused and the third
  // goes through.
  if (refusesInserts || (isOverview && overviewsToRefuse > 0 && overviewsToRefuse-- > 0)) return 0;
  // With failsAfterInserting the document is stored although the caller is told that it failed.
  return up && m_real->Insert(collection, document) && !failsAfterInserting;
}

SwitchedStore::SwitchedStore() : m_real(framevault::MakeFolderStore()) {}

int SwitchedStore::cfetch(const char* storePath, const char* localPath) {
  ++fetching;
  fetchStalled.wait(true);
  if (beforeFetch) beforeFetch();
  // A fetch while the store is down fails but leaves a partial local file behind.
  if (!up) WriteFile(localPath, "partial");
  const int fetched = up && m_real->cfetch(storePath, localPath);
  if (fetched && fetchesToCut > 0) {
    --fetchesToCut;
    // The file is cut to 4096 bytes, yet the fetch still reports success.
    std::filesystem::resize_file(localPath, 4096);
  }
  --fetching;
  return fetched;
}

std::vector<std::string> Backend::StoredFiles() const {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string().substr(root.size()));
  }
  // Directory iteration has no set order, so sorting makes the list comparable.
  std::ranges::sort(paths);
  return paths;
}

}  // namespace fv::test
