#pragma once

#include <memory>
#include <optional>
#include <string>

#include "constellation/documents.h"
#include "framevault/constellation.h"
#include "index/query/remote_dats.h"

namespace fv {

// The host's file store under one root, with the tree in which it keeps the dats:
//   <root>/<server>/<device><stream>/<yyyymmdd>/<hh>/<long dat name>
// Reports nothing. Thread-safe.
class CnStore {
 public:
  enum class LocalCopy { kKeep, kGiveUp };
  enum class Uploaded { kYes, kNotOpened, kNotWritten };

  // Whether the path of every dat under this folder fits, in either mode.
  static bool AcceptsBaseFolder(const std::string& baseFolder);

  CnStore(IFileStore& client, const std::string& baseFolder, bool testMode);

  const std::string& Root() const { return m_root; }
  std::string ChannelDir(const ChannelKey& channel) const;
  std::string DayDir(const ChannelHour& recorded) const;
  std::string HourDir(const ChannelHour& recorded) const;
  // Empty when a value does not fit the name.
  std::optional<std::string> DatPath(ZaFileInfo dat) const;

  // Makes what is missing between the root and the dat. The root itself is never made: where it
  // is missing, the store is not mounted.
  [[nodiscard]] bool MakeDirs(const ZaFileInfo& dat) const;

  [[nodiscard]] Uploaded Upload(const std::string& localPath, const std::string& storePath,
                                LocalCopy localCopy) const;
  // A failure leaves no file at `localPath`.
  [[nodiscard]] bool Fetch(const std::string& storePath, const std::string& localPath) const;
  // Fetches the dat of that long name into the folder. A failure changes nothing there.
  [[nodiscard]] bool CopyDatTo(const std::string& folder, const std::string& datFileName) const;
  // Null on failure.
  std::unique_ptr<IRemoteDatFile> OpenForReading(const std::string& storePath) const;

 private:
  std::string ServerDir(const ChannelKey& channel) const;

  IFileStore& m_client;
  const std::string m_root;
};

}  // namespace fv
