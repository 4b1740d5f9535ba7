// The real clients, behind switches that take them down.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framevault/constellation.h"
#include "support/temp_folder.h"

namespace fv::test {

inline constexpr FV_Collection kIndexCollection{"com.ZAVO.Tessera", "video_index"};
inline constexpr FV_Collection kOverviewCollection{"com.ZAVO.Tessera", "video_overview"};

class SwitchedDatabase final : public IDocumentDatabase {
 public:
  SwitchedDatabase();

  // Every document of the collection, in the order of its keys, whether or not the database is up.
  std::vector<std::string> Documents(const FV_Collection& collection);
  // The texts given to Insert, as they were sent.
  std::vector<std::string> Inserted() const;

  int EnsureIndex(const FV_Collection& collection, const char* keys) override {
    return up && m_real->EnsureIndex(collection, keys);
  }
  // The filter and the projection of each find, with a blank between them.
  std::vector<std::string> FindTexts() const;

  int Find(const FV_Collection& collection, const FV_FindRequest& request, IDocumentSink& sink,
           int* complete) override;
  int Insert(const FV_Collection& collection, const char* document) override;
  int DeleteAll(const FV_Collection& collection, const char* filter) override {
    return up && !refusesDeletes && m_real->DeleteAll(collection, filter);
  }

  std::atomic<bool> up = true;
  std::atomic<bool> findsFail = false;
  std::atomic<bool> refusesDeletes = false;
  std::atomic<bool> refusesInserts = false;
  std::atomic<bool> failsAfterInserting = false;
  std::atomic<int> overviewsToRefuse = 0;  // the next so many inserts of overviews fail
  std::atomic<bool> stalled = false;       // inserts wait; notify after clearing it
  std::atomic<int> stalledInserts = 0;     // that wait now
  std::function<void()> beforeInsert;      // set while nothing inserts, or inserts are stalled
  std::atomic<bool> throws = false;        // from Find
  std::atomic<int> finds = 0;

 private:
  const std::unique_ptr<IDocumentDatabase> m_real;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_inserted;
  std::vector<std::string> m_findTexts;
};

class SwitchedStore final : public IFileStore {
 public:
  SwitchedStore();

  FV_StoreFile* copen_write(const char* storePath) override {
    if (throws) throw std::runtime_error("connection lost");
    return up ? m_real->copen_write(storePath) : nullptr;
  }
  int cwrite(FV_StoreFile* file, const char* localPath) override {
    if (beforeWrite) beforeWrite();
    return writable && m_real->cwrite(file, localPath);
  }
  int cwrite_b(FV_StoreFile* file, const char* localPath) override {
    if (beforeWrite) beforeWrite();
    return writable && m_real->cwrite_b(file, localPath);
  }
  FV_StoreFile* copen_read(const char* storePath) override {
    return up ? m_real->copen_read(storePath) : nullptr;
  }
  // While reads are short, it gives half the range and says that all is well.
  int cread(FV_StoreFile* file, uint64_t offset, uint32_t size, const char* localPath) override {
    ++rangeReads;
    if (readsShort) return m_real->cread(file, offset, size / 2, localPath);
    return up && m_real->cread(file, offset, size, localPath);
  }
  void cclose(FV_StoreFile* file) override { m_real->cclose(file); }
  // While down, it breaks off after the first bytes.
  int cfetch(const char* storePath, const char* localPath) override;

  std::atomic<bool> up = true;
  std::atomic<bool> fetchStalled = false;  // fetches wait; notify after clearing it
  std::atomic<int> fetching = 0;           // fetches that have not returned
  std::atomic<bool> writable = true;
  std::atomic<bool> throws = false;  // from copen_write
  std::atomic<bool> readsShort = false;
  std::atomic<int> rangeReads = 0;
  std::atomic<int> fetchesToCut = 0;  // so many fetches end short, yet answer success
  std::function<void()> beforeWrite;  // set before the service starts
  std::function<void()> beforeFetch;  // the same

 private:
  const std::unique_ptr<IFileStore> m_real;
};

struct Backend {
  // The paths of all files in the store, from its root on, sorted.
  std::vector<std::string> StoredFiles() const;

  TempFolder base;
  const std::string root = base.Subfolder("vd");
  SwitchedDatabase database;
  SwitchedStore store;
};

}  // namespace fv::test
