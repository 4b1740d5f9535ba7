#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/recorder.h"

namespace fv::test {

class FakePlatform;

// Leaves `recorder` only `channels` to record, on a volume with room for `files` storage files and
// a little more for the log.
void CrowdVolume(Recorder& recorder, FakePlatform& platform,
                 std::initializer_list<ChannelKey> channels, uint64_t files);

// How often `text` stands in `log`.
size_t CountInLog(const std::string& log, std::string_view text);

// The channel's idx files hold `days` days, one file a day, with no number twice and their numbers
// in day order.
void ExpectIdxFilesInDayOrder(Recorder& recorder, const ChannelKey& channel, size_t days);

// The channel's dat (".d") or idx (".i") files on all the recorder's locations, oldest first.
std::vector<ZaFileInfo> StoredFiles(const Recorder& recorder, const ChannelKey& channel,
                                    std::string_view suffix);

}  // namespace fv::test
