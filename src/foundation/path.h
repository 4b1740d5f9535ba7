// Inside the library a path is UTF-8, separated by '/', and short enough to hand to a host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framevault/types.h"

namespace fv {

// Whether the path and its terminating zero fit kZaMaxPath wide characters.
bool FitsMaxPath(std::string_view path);

// Empty for null or a path that does not fit. Every '\' becomes '/'.
std::optional<std::string> PathFromHost(const ZaChar* path);

// "folder/name". Empty when that does not fit.
std::optional<std::string> JoinPath(std::string_view folder, std::string_view name);

struct PathParts {
  std::string folder;
  std::string name;
};
// Splits at the last separator of either kind. Empty when there is none.
std::optional<PathParts> SplitPath(std::string_view path);

// The folder of the host's executable.
std::optional<std::string> ModuleFolder();

}  // namespace fv
