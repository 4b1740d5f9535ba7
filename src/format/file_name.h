#pragma once

// The names of dat, idx and spare files; docs/file_formats.md has the grammar. All storage files of
// a location lie directly in its root. Everything here is thread-safe and reports nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framevault/types.h"
#include "platform/system_error.h"

namespace fv {

// The category of a name that has the length and the extension of one, with only digits before it.
[[nodiscard]] std::optional<ZaFileCategory> ClassifyFileName(std::string_view name);

// Empty for an unknown category, and when a value does not fit its field, since such a file could
// never be listed again.
[[nodiscard]] std::optional<std::string> ZaBuildFileName(const ZaFileInfo& file);

// Short names carry no server id and get `hostServerId`. Numbers wrap at their field's width, and
// the clock may be invalid.
[[nodiscard]] std::optional<ZaFileInfo> ZaParseFileName(std::string_view name, int32_t locationID,
                                                        uint64_t hostServerId);

// Empty when the name cannot be built or the path is too long.
[[nodiscard]] std::optional<std::string> ZaBuildFilePath(std::string_view root,
                                                         const ZaFileInfo& file);

// The storage file, of any role, that the path names in the first location whose root is the path's
// folder.
[[nodiscard]] std::optional<ZaFileInfo> ZaResolveFilePath(std::string_view path,
                                                          std::span<const ZaLocationInfo> locations,
                                                          uint64_t hostServerId);

// The dat or idx file that the path names, in any folder, when its clock is valid. The location and
// a short name's server id are 0.
[[nodiscard]] std::optional<ZaFileInfo> ParseDatPath(std::string_view path);
[[nodiscard]] std::optional<ZaFileInfo> ParseIdxPath(std::string_view path);

// Gives a storage file another name in its root, never replacing a file. A path that cannot be
// built is an invalid parameter.
Status ZaRenameToTmpName(std::string_view root, const ZaFileInfo& from, const ZaFileInfo& to);

}  // namespace fv
