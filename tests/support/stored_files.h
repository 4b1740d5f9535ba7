#pragma once

#include <string_view>
#include <vector>

#include "support/recorder.h"

namespace fv::test {

// The channel's dat (".d") or idx (".i") files on all the recorder's locations, oldest first.
std::vector<ZaFileInfo> StoredFiles(const Recorder& recorder, const ChannelKey& channel,
                                    std::string_view suffix);

}  // namespace fv::test
