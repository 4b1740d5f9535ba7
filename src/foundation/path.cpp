#include "foundation/path.h"

#include <algorithm>

#include "foundation/text.h"
#include "platform/file_system.h"

namespace fv {

bool FitsMaxPath(std::string_view path) {
  return CutToChars(path, kZaMaxPath - 1).size() == path.size();
}

std::optional<std::string> PathFromHost(const ZaChar* path) {
  const std::u16string_view text = BoundedView(path, kZaMaxPath);
  if (path == nullptr || text.size() == kZaMaxPath) return std::nullopt;
  std::string converted = ToUtf8(text);
  std::ranges::replace(converted, '\\', '/');
  return converted;
}

std::optional<std::string> JoinPath(std::string_view folder, std::string_view name) {
  std::string path = std::string(folder).append("/").append(name);
  if (!FitsMaxPath(path)) return std::nullopt;
  return path;
}

std::optional<PathParts> SplitPath(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator == path.npos) return std::nullopt;
  return PathParts{std::string(path.substr(0, separator)), std::string(path.substr(separator + 1))};
}

std::optional<std::string> ModuleFolder() {
  const Result<std::string> executable = platform::ExecutablePath();
  const auto parts = executable ? SplitPath(*executable) : std::nullopt;
  if (!parts) return std::nullopt;
  return parts->folder;
}

}  // namespace fv
