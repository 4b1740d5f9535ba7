#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "framevault/clients.h"

namespace framevault {
namespace {

constexpr size_t kPieceBytes = 1 << 20;
constexpr mode_t kNewFilePermissions = 0666;  // less the host's umask
constexpr int kReplace = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int kFoldersUpToRoot = 4;  // above the hour's: day, channel, server and the root
constexpr std::string_view kPartSuffix = ".part";

class OpenFile {
 public:
  OpenFile(const char* path, int flags)
      : m_descriptor(path != nullptr ? open(path, flags | O_CLOEXEC, kNewFilePermissions) : -1) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }

  // Empty unless a regular file is open.
  std::optional<uint64_t> Size() const {
    struct stat facts {};
    if (fstat(m_descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    return facts.st_size;
  }

  // False when `source` holds fewer bytes.
  bool FillFrom(const OpenFile& source, uint64_t offset, uint64_t size) const {
    if (m_descriptor < 0) return false;
    std::vector<char> piece(std::min<uint64_t>(size, kPieceBytes));
    for (uint64_t done = 0; done < size;) {
      const size_t wanted = std::min<uint64_t>(piece.size(), size - done);
      ssize_t count =
          pread(source.m_descriptor, piece.data(), wanted, static_cast<off_t>(offset + done));
      // What a short write leaves over is simply read again.
      if (count > 0) count = pwrite(m_descriptor, piece.data(), count, static_cast<off_t>(done));
      if (count == 0 || (count < 0 && errno != EINTR)) return false;
      if (count > 0) done += count;
    }
    return true;
  }

  // Some volumes cannot sync a folder, and need not.
  bool Sync() const { return fsync(m_descriptor) == 0 || errno == EINVAL; }
  bool Close() { return m_descriptor >= 0 && close(std::exchange(m_descriptor, -1)) == 0; }

 private:
  int m_descriptor;
};

struct StoreFile final : FV_StoreFile {
  std::string path;
  std::optional<OpenFile> reader;  // empty for a handle that writes
};

std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path(); }

bool AreOneFile(const std::string& a, const char* b) {
  std::error_code missing;
  return std::filesystem::equivalent(a, b, missing);
}

bool CopyRange(const StoreFile& file, uint64_t offset, uint64_t size, const char* localPath) {
  if (!file.reader || localPath == nullptr || AreOneFile(file.path, localPath)) return false;
  OpenFile target(localPath, kReplace);
  return target.FillFrom(*file.reader, offset, size) && target.Close();
}

// The folders on the way may be as new as the file, and a power cut that took one of them would
// take the file too. Only its own folder is sure to be the store's, so only that can fail this.
bool SyncFoldersOf(const std::string& path) {
  const auto sync = [](const std::string& folder) {
    return OpenFile(folder.c_str(), O_RDONLY | O_DIRECTORY).Sync();
  };
  std::string folder = FolderOf(path);
  if (!sync(folder)) return false;
  for (int level = 0; level < kFoldersUpToRoot; ++level) {
    folder = FolderOf(folder);
    sync(folder);
  }
  return true;
}

// The file gets its name only when all its bytes are on the disk.
bool Upload(const StoreFile& file, const char* localPath) {
  const OpenFile source(localPath, O_RDONLY);
  const std::optional<uint64_t> size = source.Size();
  if (file.reader || !size || AreOneFile(file.path, localPath)) return false;

  const std::string partPath = file.path + std::string(kPartSuffix);
  OpenFile part(partPath.c_str(), kReplace);
  if (part.FillFrom(source, 0, *size) && part.Sync() && part.Close() &&
      std::rename(partPath.c_str(), file.path.c_str()) == 0) {
    return SyncFoldersOf(file.path);
  }
  unlink(partPath.c_str());
  return false;
}

class FolderStore final : public IFileStore {
 public:
  FV_StoreFile* copen_write(const char* storePath) override {
    if (storePath == nullptr || access(FolderOf(storePath).c_str(), W_OK) != 0) return nullptr;
    auto file = std::make_unique<StoreFile>();
    file->path = storePath;
    const std::lock_guard lock(m_mutex);
    RemoveStalePartsLocked(FolderOf(storePath));
    m_writing.insert(file->path);
    return file.release();
  }

  int cwrite(FV_StoreFile* file, const char* localPath) override {
    return file != nullptr && Upload(*static_cast<StoreFile*>(file), localPath);
  }

  int cwrite_b(FV_StoreFile* file, const char* localPath) override {
    if (cwrite(file, localPath) == 0) return 0;
    unlink(localPath);  // if it stays, it is uploaded again: no reason to call the write failed
    return 1;
  }

  FV_StoreFile* copen_read(const char* storePath) override { return Open(storePath).release(); }

  int cread(FV_StoreFile* file, uint64_t offset, uint32_t size, const char* localPath) override {
    return file != nullptr && CopyRange(*static_cast<StoreFile*>(file), offset, size, localPath);
  }

  void cclose(FV_StoreFile* file) override {
    auto* own = static_cast<StoreFile*>(file);
    if (own != nullptr && !own->reader) {
      const std::lock_guard lock(m_mutex);
      if (const auto path = m_writing.find(own->path); path != m_writing.end()) {
        m_writing.erase(path);
      }
    }
    std::default_delete<StoreFile>()(own);
  }

  int cfetch(const char* storePath, const char* localPath) override {
    const std::unique_ptr<StoreFile> file = Open(storePath);
    const std::optional<uint64_t> size = file ? file->reader->Size() : std::nullopt;
    return size && CopyRange(*file, 0, *size, localPath);
  }

 private:
  static std::unique_ptr<StoreFile> Open(const char* storePath) {
    auto file = std::make_unique<StoreFile>();
    if (!file->reader.emplace(storePath, O_RDONLY).Size()) return nullptr;
    file->path = storePath;
    return file;
  }

  // What a crash left half written in the folder; the files that handles write now stay.
  void RemoveStalePartsLocked(const std::string& folder) const {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string path = entry->path();
      if (!path.ends_with(kPartSuffix) || !entry->is_regular_file(error)) continue;
      if (!m_writing.contains(path.substr(0, path.size() - kPartSuffix.size()))) {
        unlink(path.c_str());
      }
    }
  }

  std::mutex m_mutex;
  std::multiset<std::string> m_writing;  // the paths of the handles that write
};

}  // namespace

std::unique_ptr<IFileStore> MakeFolderStore() { return std::make_unique<FolderStore>(); }

}  // namespace framevault
