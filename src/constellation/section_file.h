#pragma once

#include <optional>
#include <string>
#include <vector>

#include "constellation/section_message.h"

namespace fv {

// The sections of a text file that has one document on each line, ordered by dat and section. What
// follows the last line feed is no line. Empty when the file cannot be read, has no line, or has
// one that is too long or no such document.
std::optional<std::vector<CnMsgSection>> ReadSectionFile(const std::string& path);

}  // namespace fv
