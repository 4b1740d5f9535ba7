/*
 * Places dats in a folder tree by server, channel, day and hour, and moves their contents between
 * local disk and the store. Folders are made and checked through the platform's file system, while
 * file contents go through the IFileStore client. The directory methods build on one another, and
 * DatPath adds the file name. MakeDirs creates that same chain, so a path from DatPath lies in the
 * folder it prepared.
 */
#include "constellation/store.h"

#include <tuple>

#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace fv {
namespace {

constexpr const char* kRootName = "/vd";
constexpr const char* kTestRootName = "/vd_test";
constexpr size_t kDatPathCharsBelowRoot = 143;

// Closes the store file when its StoreFile goes out of scope. It holds a bare pointer, so the
// client has to outlive every open file.
struct CloseInStore {
  IFileStore* client;

  void operator()(FV_StoreFile* file) const {
    Guarded([&] { client->cclose(file); });
  }
};
using StoreFile = std::unique_ptr<FV_StoreFile, CloseInStore>;

class RemoteDatFile final : public IRemoteDatFile {
 public:
  RemoteDatFile(IFileStore& client, StoreFile file) : m_client(client), m_file(std::move(file)) {}

  bool ReadRange(uint32_t offset, uint32_t length, const std::string& localPath) override {
    return Guarded([&] { return m_client.cread(m_file.get(), offset, length, localPath.c_str()); });
  }

 private:
  IFileStore& m_client;
  const StoreFile m_file;
};

// Another thread may be making the same folder.
bool EnsureFolder(const std::string& path) {
  return platform::CreateFolder(path) || platform::IsFolder(path);
}

}  // namespace

// The longer test root is measured, so an accepted folder fits in either mode. An empty base would
// put the root at the top of the file system.
bool CnStore::AcceptsBaseFolder(const std::string& baseFolder) {
  return !baseFolder.empty() &&
         FitsMaxPath(baseFolder + kTestRootName + std::string(kDatPathCharsBelowRoot, '0'));
}

CnStore::CnStore(IFileStore& client, const std::string& baseFolder, bool testMode)
    : m_client(client), m_root(baseFolder + (testMode ? kTestRootName : kRootName)) {}

std::string CnStore::ServerDir(const ChannelKey& channel) const {
  return m_root + Format("/%020" PRIu64, channel.serverId);
}

// Fixed widths keep the joined ids distinct: device 12 with stream 3 gives 00000000120000000003,
// whereas unpadded it would read the same as device 1 with stream 23.
std::string CnStore::ChannelDir(const ChannelKey& channel) const {
  return ServerDir(channel) + Format("/%010d%010d", channel.deviceId, channel.streamId);
}

std::string CnStore::DayDir(const ChannelHour& recorded) const {
  return ChannelDir(recorded.channel) + Format("/%08d", recorded.hour.date);
}

std::string CnStore::HourDir(const ChannelHour& recorded) const {
  return DayDir(recorded) + Format("/%02d", recorded.hour.hour);
}

// Taken by value, so that the category can be forced to long without changing the caller's dat.
std::optional<std::string> CnStore::DatPath(ZaFileInfo dat) const {
  dat.category = ZaFileCategory::kDatLong;
  return ZaBuildFilePath(HourDir({dat.chdef, RecordedHour::Of(dat.clock)}), dat);
}

bool CnStore::MakeDirs(const ZaFileInfo& dat) const {
  const ChannelHour recorded{dat.chdef, RecordedHour::Of(dat.clock)};
  // An existing hour folder settles it with one check. Otherwise the folders are made from the
  // outside in, and the first failure stops the chain.
  return platform::IsFolder(HourDir(recorded)) ||
         (EnsureFolder(ServerDir(dat.chdef)) && EnsureFolder(ChannelDir(dat.chdef)) &&
          EnsureFolder(DayDir(recorded)) && EnsureFolder(HourDir(recorded)));
}

CnStore::Uploaded CnStore::Upload(const std::string& localPath, const std::string& storePath,
                                  LocalCopy localCopy) const {
  const StoreFile file(Guarded([&] { return m_client.copen_write(storePath.c_str()); }),
                       {&m_client});
  // Kept apart from kNotWritten, so the caller can tell that no write was attempted.
  if (!file) return Uploaded::kNotOpened;
  const bool written = Guarded([&] {
    return localCopy == LocalCopy::kKeep ? m_client.cwrite(file.get(), localPath.c_str())
                                         : m_client.cwrite_b(file.get(), localPath.c_str());
  });
  return written ? Uploaded::kYes : Uploaded::kNotWritten;
}

bool CnStore::Fetch(const std::string& storePath, const std::string& localPath) const {
  if (Guarded([&] { return m_client.cfetch(storePath.c_str(), localPath.c_str()); })) return true;
  // Whatever stood at localPath goes too when the fetch fails, so callers should pass a name whose
  // old content they can lose.
  std::ignore = platform::Delete(localPath);
  return false;
}

bool CnStore::CopyDatTo(const std::string& folder, const std::string& datFileName) const {
  const auto dat = ZaParseFileName(datFileName, /*locationID=*/0, /*hostServerId=*/0);
  // Only long names are accepted, since DatPath would turn any other category into a long one and
  // look for a different name.
  if (!dat || dat->category != ZaFileCategory::kDatLong) return false;
  const auto storePath = DatPath(*dat);
  const auto localPath = JoinPath(folder, datFileName);
  if (!storePath || !localPath) return false;

  // Under another name first, so that an outage cannot cost the host a copy it already has.
  const std::string partialPath = *localPath + ".partial";
  if (!Fetch(*storePath, partialPath)) return false;
  if (platform::RenameReplacing(partialPath, *localPath)) return true;
  std::ignore = platform::Delete(partialPath);
  return false;
}

std::unique_ptr<IRemoteDatFile> CnStore::OpenForReading(const std::string& storePath) const {
  // The returned reader owns the open file and closes it when destroyed. It refers to the client,
  // not to this CnStore.
  StoreFile file(Guarded([&] { return m_client.copen_read(storePath.c_str()); }), {&m_client});
  if (!file) return nullptr;
  return std::make_unique<RemoteDatFile>(m_client, std::move(file));
}

}  // namespace fv
