/*
 * Gives the host plain calls for page-aligned memory, folders and files, path texts and a hash of
 * binary data. The calls that work on files or folders by path go through one adapter, which
 * converts the host's texts, runs a platform operation inside Guarded, and turns its Status into 1
 * or 0 with an optional error code. The calls share no state; what must be remembered about a
 * memory region lies in front of the region itself.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/check.h"
#include "foundation/fnv.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "framevault/utilities.h"
#include "platform/file_system.h"
#include "platform/pages.h"

namespace fv {
namespace {

// A host frees by address alone, so each region keeps its size in a leading piece of its own.
constexpr size_t kRegionHeaderBytes = platform::kAllocationGranularity;

// Runs a file operation on paths from the host. `lastError` may be null.
template <class Operation, class... HostPaths>
int OnHostPaths(int32_t* lastError, Operation operation, HostPaths... hostPaths) {
  // One path that cannot be converted refuses the whole operation before it starts. This lambda
  // itself never returns an empty optional, so an empty result can only come from Guarded and is
  // reported below as kOutOfResources.
  const auto run = [&](const auto&... paths) -> std::optional<Status> {
    if (!(paths && ...)) return SystemError::kInvalidParameter;
    return operation(*paths...);
  };
  const Status status = Guarded([&] {
                          return run(PathFromHost(hostPaths)...);
                        }).value_or(SystemError::kOutOfResources);
  // Written on success as well, so the host does not see an error left from an earlier call.
  if (lastError != nullptr) *lastError = static_cast<int32_t>(status.Error());
  return status ? 1 : 0;
}

bool IsSeparator(ZaChar c) { return c == u'/' || c == u'\\'; }

void ClearBuffer(ZaChar* buffer, int size) {
  if (buffer != nullptr && size > 0) std::fill_n(buffer, size, 0);
}

}  // namespace
}  // namespace fv

using namespace fv;

void* ZaMemAlignedMalloc(uint32_t size) {
  const size_t total = kRegionHeaderBytes + size;
  // A size of 0 allocates nothing and gives null.
  platform::Pages region = size > 0 ? platform::AllocatePages(total) : nullptr;
  if (!region) return nullptr;
  // The total includes the header, because the releaser needs the size of the whole region.
  std::memcpy(region.get(), &total, sizeof(total));
  // The header is a full allocation granule, so the address handed out keeps the region's
  // alignment to it. The host owns the region until it calls ZaMemAlignedFree.
  return region.release() + kRegionHeaderBytes;
}

int ZaMemAlignedFree(void* memory, uint32_t /*size*/) {
  if (memory == nullptr) return 0;
  // `memory` must be exactly what ZaMemAlignedMalloc returned, since the header is found by
  // stepping back from it. The host's own size is ignored in favour of the stored one.
  uint8_t* region = static_cast<uint8_t*>(memory) - kRegionHeaderBytes;
  platform::PageReleaser releaser;
  std::memcpy(&releaser.size, region, sizeof(releaser.size));
  releaser(region);
  return 1;
}

int ZaCreateDirectory(const ZaChar* path) {
  return OnHostPaths(nullptr, platform::CreateFolder, path);
}

int ZaCreateFullDirectory(const ZaChar* path) {
  // An empty path has no folders to create, which counts as success.
  if (path != nullptr && *path == 0) return 1;
  return OnHostPaths(nullptr, platform::CreateFolders, path);
}

int ZaRemoveDirectory(const ZaChar* path) {
  return OnHostPaths(nullptr, platform::RemoveEmptyFolder, path);
}

int ZaRemoveDirectoryRecursive(const ZaChar* path) {
  return OnHostPaths(nullptr, platform::RemoveTree, path);
}

int ZaRenameFile(const ZaChar* from, const ZaChar* to, int32_t* lastError) {
  return OnHostPaths(lastError, platform::Rename, from, to);
}

int ZaDeleteFile(const ZaChar* path, int32_t* lastError) {
  return OnHostPaths(lastError, platform::Delete, path);
}

int ZaCopyFile(const ZaChar* from, const ZaChar* to, int& lastError) {
  return OnHostPaths(&lastError, platform::Copy, from, to);
}

int ZaGetDiskSpace(const ZaChar* path, uint64_t& freeToCaller, uint64_t& total) {
  const auto measure = [&](const std::string& folder) -> Status {
    const auto space = platform::GetDiskSpace(folder);
    // On failure both outputs keep their old values.
    if (!space) return space.Error();
    freeToCaller = space->freeBytes;
    total = space->totalBytes;
    return {};
  };
  return OnHostPaths(nullptr, measure, path);
}

int ZaGetModulePath(ZaChar* buffer, int size) {
  return Guarded([&] {
    const auto folder = ModuleFolder();
    return folder && CopyToHost(*folder, buffer, size);
  });
}

int ZaSeparatePath(const ZaChar* path, ZaChar* name, int nameSize, ZaChar* folder, int folderSize) {
  return Guarded([&] {
    // Copied first: a host may pass the path's own buffer as an output.
    std::u16string text(BoundedView(path, kZaMaxPath));
    // From here on each failure leaves both outputs empty.
    ClearBuffer(name, nameSize);
    ClearBuffer(folder, folderSize);
    // A path that mixes separators gets forward slashes throughout: "C:\a/b.txt" splits into
    // "C:/a" and "b.txt". One with backslashes alone keeps them.
    if (text.find(u'/') != text.npos) std::ranges::replace(text, u'\\', u'/');
    const size_t separator = text.find_last_of(u"/\\");
    // A text that fills the view may have been cut off, so it is refused, as is one without a
    // separator.
    if (text.size() == kZaMaxPath || separator == text.npos) return false;
    if (CopyToHost(text.substr(separator + 1), name, nameSize) &&
        CopyToHost(text.substr(0, separator), folder, folderSize)) {
      return true;
    }
    // The name may have fitted where the folder did not; half a result is not left behind.
    ClearBuffer(name, nameSize);
    return false;
  });
}

int ZaIsIdenticalPath(const ZaChar* a, const ZaChar* b) {
  const std::u16string_view first = BoundedView(a, kZaMaxPath);
  // Testing the first length is enough: a second path that reaches the limit is longer than the
  // first and so unequal. Letter case counts, and "a/b" equals "a\b".
  return a != nullptr && b != nullptr && first.size() < kZaMaxPath &&
         std::ranges::equal(first, BoundedView(b, kZaMaxPath), [](ZaChar x, ZaChar y) {
           return x == y || (IsSeparator(x) && IsSeparator(y));
         });
}

uint64_t FV_CalcBinaryArrayHashValue(const uint8_t* data, int length, int bits) {
  constexpr int kFewestBits = 33;
  constexpr int kAllBits = 64;
  if (data == nullptr || length < 1 || bits < kFewestBits || bits > kAllBits) return 0;
  return Guarded([&]() -> uint64_t {
    // Works on a copy, since the bytes are changed before hashing. Zeros at the end are dropped,
    // so padding does not alter the hash; data of zeros alone gives 0, like refused arguments.
    std::vector<uint8_t> bytes(data, data + length);
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    if (bytes.empty()) return 0;
    uint8_t zerosSeen = 0;
    for (uint8_t& byte : bytes) {
      // The remaining zeros are numbered in order of appearance: 0 5 0 7 0 0 is hashed as 1 5 2 7.
      // The count is one byte and wraps after 255.
      if (byte == 0) byte = ++zerosSeen;
    }
    return bits == kAllBits ? FnvHash64(bytes) : FnvHash64Folded(bytes, bits);
  });
}
