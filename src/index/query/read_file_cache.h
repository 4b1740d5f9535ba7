#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "framevault/types.h"

namespace fv {

class CRecycleCtrl;
class CZaBuf;
class CZaNotify;
class IRemoteDats;
class OpenDatTable;
struct CZaReadFileEntry;
struct Parameters;
struct ResourcePools;

// One reference to a dat that is open in a read cache. It may outlive the
// cache: it is closed then, and its reads fail.
class DatReader {
 public:
  DatReader() = default;
  DatReader(DatReader&& other) noexcept = default;
  DatReader& operator=(DatReader&& other) noexcept;
  ~DatReader() { CloseRead(); }

  explicit operator bool() const;  // is it open?

  // Both report a failure, and refuse a range that is empty or leaves the file.
  [[nodiscard]] bool Read(int64_t offset, MutableByteView out) const;
  [[nodiscard]] bool CopyTo(int64_t offset, int64_t length, CZaBuf& appendTo) const;

  void CloseRead();

 private:
  friend class CZaReadFileCache;

  std::shared_ptr<OpenDatTable> m_table;
  std::shared_ptr<CZaReadFileEntry> m_entry;
};

// The dat files that one controller has open for reading. A dat is opened once,
// however many read it, and closed when its last reader goes. Thread-safe.
class CZaReadFileCache {
 public:
  struct Setup {
    std::vector<std::string> locationRoots;
    // When set, a dat is held against recycling while it is open, and one that
    // cannot be held is not read from its location.
    CRecycleCtrl* recycle = nullptr;
    // When set, a dat that cannot be held is read from here instead. Ranges of
    // the remote store pass through files in `tmpFolder`.
    IRemoteDats* remote = nullptr;
    std::string tmpFolder = {};
    // False keeps the busy marker and disk errors from naming a location, for
    // locations that are not the recording service's.
    bool reportsLocations = true;
  };

  // Make it at set-up: it copies what it needs of the parameters.
  CZaReadFileCache(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools, Setup setup);
  // Closes every dat, also those that still have readers.
  ~CZaReadFileCache();
  CZaReadFileCache(const CZaReadFileCache&) = delete;
  CZaReadFileCache& operator=(const CZaReadFileCache&) = delete;

  // Not open, after a report, when the dat cannot be had.
  [[nodiscard]] DatReader copen_read(const ZaFileInfo& dat);

  // The bytes read since the last call, while the statistics were enabled.
  uint64_t TakeBytesRead();

  // False when the host has forbidden queries to read sections and dats.
  bool ServesQueries() const { return m_servesQueries; }

 private:
  const bool m_servesQueries;
  const std::shared_ptr<OpenDatTable> m_table;
};

}  // namespace fv
