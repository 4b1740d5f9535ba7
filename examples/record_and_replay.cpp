// A small host: records three channels of test packets, verifies the dat files, restarts the
// service, and plays every channel back by time, comparing each byte with what was recorded.
//
//   record_and_replay [folder]    without a folder it uses a temporary one and removes it

#include <framevault/framevault.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kServerId = 1;
constexpr ChannelKey kChannels[] = {{kServerId, 0, 0}, {kServerId, 1, 0}, {kServerId, 2, 0}};
constexpr uint32_t kClipMs = 30'000;
constexpr uint32_t kFrameStepMs = 40;
// Must be a multiple of kFrameStepMs for Record to meet each key frame's time. Here every 25th
// frame is one, which makes 30 key frames among the 750 of a clip.
constexpr uint32_t kKeyFrameStepMs = 1000;
// Frames are stored padded to 16 bytes. These need no padding, so they come back as they went in.
constexpr int kKeyFrameBytes = 64'000;
constexpr int kDeltaFrameBytes = 8000;
// By the sizes above, a key frame and the 24 frames after it take 64,000 + 24 * 8,000 = 256,000
// bytes.
constexpr size_t kReadBufferBytes = 1 << 20;  // ample for a key frame and the frames after it
constexpr size_t kErrorTextChars = 1024;
constexpr uint32_t kCrc32 = 2;
constexpr uint32_t kVerifyEverything = 4;

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("could not " + what);
}

// What the library asks of its host. A real one keeps the sequence state in a file.
struct Host {
  std::map<std::string, int32_t> sequenceState;
  // Filled by the library's file callback, so Run reads it only after that callback is removed.
  std::vector<std::u16string> finishedDats;
};

// The callbacks are plain function pointers and cannot capture, so `host` travels as the user
// pointer and comes back as `self`. It must stay alive as long as the library may call them.
void Introduce(IFramevault& library, Host& host) {
  const auto store = [](const char* name, uint32_t value, void* self, void*) {
    static_cast<Host*>(self)->sequenceState[name] = static_cast<int32_t>(value);
    return 0;
  };
  // A name that was never stored yields 0, because the map's operator[] creates missing entries
  // with that value.
  const auto load = [](const char* name, int32_t* value, void* self, void*) {
    *value = static_cast<Host*>(self)->sequenceState[name];
    return 0;
  };
  const auto useDefault = [](const char*, int32_t*, void*, void*) { return 1; };
  const auto onDat = [](const ZaChar* path, const ZaFileInfo*, void* self, void*) {
    static_cast<Host*>(self)->finishedDats.emplace_back(path);
  };
  const uint8_t name[] = "example recorder";
  Require(library.SetParameterCallbacks(kParamGroupSequence, store, load, &host, nullptr) &&
              library.SetParameterCallbacks(kParamGroupRuntime, nullptr, useDefault, nullptr,
                                            nullptr) &&
              library.SetFileCallback(onDat, &host, nullptr) &&
              library.SetLocalHostServerInfo(kServerId, name, sizeof name, name, sizeof name),
          "introduce the host");
}

// Run calls this twice with the same folder, first to record and then to replay from what the
// first service left on disk.
void StartService(IFramevault& library, const fs::path& folder) {
  ZaLocationInfo location{.recycleCondition = 1};
  const std::u16string root = folder.u16string();
  // The strict comparison leaves room for the terminating zero.
  Require(root.size() < kZaMaxPath, "use so long a path");
  std::ranges::copy(root, location.path);
  std::vector<channel_info> channels;
  for (const ChannelKey& channel : kChannels) channels.push_back({.channel = channel});

  if (!library.SetupService(&location, nullptr, 1, channels.data(), std::size(kChannels), nullptr,
                            0, /*suspectIdxSeq=*/0, /*useRecord=*/1, /*useWorkerThread=*/1,
                            nullptr) ||
      !library.StartService()) {
    // Zeroed first, so the message ends cleanly even if no text is written into it.
    ZaChar reason[kErrorTextChars] = {};
    library.GetLastError(nullptr, nullptr, reason, std::size(reason), nullptr);
    Require(false, "start the service: " + fs::path(reason).string());
  }
}

// Now, or after an earlier run's clip: this camera is much faster than the clock.
_ZATIME ChooseClipStart(IFramevault& library) {
  _ZATIME start;
  ZaTimeGetPresentTime(&start);
  ChannelListRow newest;
  uint32_t listed = 0;
  Require(library.GetChannelList(kSourceMain, &newest, 1, nullptr, &listed), "list the channels");
  // newestTime is only the start of the newest dat file, so a clip's length is added to get past
  // its footage. If an earlier run's clip began at 12:00:00 and it is now 12:00:10, this one
  // begins at 12:00:30.
  return listed > 0 ? std::max(start, newest.newestTime + kClipMs) : start;
}

// Returns the packets in the order they were written, which is what Run later compares with the
// result of Replay.
Bytes Record(IFramevault& library, const ChannelKey& channel, const _ZATIME& start) {
  const std::unique_ptr<ITestPacketProvider> camera(CreateTestPacketProvider());
  Require(camera && camera->Init(kKeyFrameBytes, kKeyFrameBytes), "make test packets");
  IChannelInput* input =
      FV_OpenChannel(&library, &channel, FV_CodecTag("TEST"), "front door", kCrc32, 0, 0);
  Require(input != nullptr, "open a channel");

  Bytes recorded;
  FV_WriteResult result = FV_WriteResult::kTaken;
  for (uint32_t ms = 0; ms < kClipMs && result == FV_WriteResult::kTaken; ms += kFrameStepMs) {
    const bool isKey = ms % kKeyFrameStepMs == 0;
    ZaTestPacketHdr header;
    header.Set(isKey ? kKeyFrameBytes : kDeltaFrameBytes, 0, isKey, start + ms, kFrameStepMs);
    const uint8_t* packet = camera->GetVideoPacket(&header);
    const FV_Frame frame{.data = packet, .size = static_cast<uint32_t>(header.size)};
    // Only kBusy repeats the same frame. Any other result ends the wait, and any but kTaken then
    // ends the outer loop too, so the check after it fails.
    while ((result = input->WriteFrame(&frame)) == FV_WriteResult::kBusy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recorded.insert(recorded.end(), packet, packet + frame.size);
  }
  // The close stands first in the condition so that it also runs, and frees the handle, when a
  // frame was not taken.
  Require(FV_CloseChannel(input) && result == FV_WriteResult::kTaken, "record every frame");
  return recorded;
}

void Verify(const std::u16string& datPath) {
  const std::unique_ptr<IFileVerifier> verifier(CreateFileVerifier());
  // Stays 0 if the verifier reports no sections, and the check below then fails, so a file without
  // content does not pass as intact.
  int32_t sections = 0;
  uint32_t intact = 0;
  Require(verifier &&
              verifier->Verify(datPath.c_str(), kVerifyEverything, &sections, nullptr, nullptr,
                               &intact) &&
              sections > 0 && intact,
          "verify " + fs::path(datPath).string());
  std::cout << "verified " << sections << " sections in " << fs::path(datPath).filename() << "\n";
}

// Finds the first section from `start` on and reads I-block after I-block to the end.
Bytes Replay(IFramevault& library, const ChannelKey& channel, const _ZATIME& start) {
  CZaQuery* query = library.OpenQuery(&channel, kSourceMain);
  const _ZATIME end = start + kClipMs;
  OverviewRecord first;
  uint32_t found = 0;
  library.BrowseItems(query, &start, &end, 0, nullptr, nullptr, &first, 1, nullptr, &found);

  Bytes replayed;
  Bytes buffer(kReadBufferBytes);
  const auto capacity = static_cast<int32_t>(buffer.size());
  _ZATIME time;
  uint32_t size = 0;
  // `first` holds a section only when one was found, so the count is tested before its fields are
  // used.
  bool ok =
      found == 1 && library.ReadFrameAt(query, 1, first.datId, first.sectionIndex, 0, &time,
                                        nullptr, nullptr, buffer.data(), capacity, &size, nullptr);
  // A size of 0 with a successful read marks the end, while a failed read clears `ok`. Reading
  // does not stop at `end`, so the bytes match only if the channel holds nothing later than this
  // clip.
  while (ok && size > 0) {
    replayed.insert(replayed.end(), buffer.begin(), buffer.begin() + size);
    ok = library.ReadNextFrame(query, 1, nullptr, nullptr, nullptr, &time, nullptr, nullptr,
                               buffer.data(), capacity, &size, nullptr);
  }
  // Closed before the check, which may throw and would otherwise leave the query open.
  library.CloseQuery(query);
  Require(ok, "read a channel back");
  return replayed;
}

void Run(const fs::path& folder) {
  // Declared before the library and therefore destroyed after it, since the callbacks hold its
  // address.
  Host host;
  // Stops the service before the library goes, also when an exception leaves Run early.
  const auto destroy = [](IFramevault* library) {
    library->StopService();
    DestroyFramevault(library);
  };
  const std::unique_ptr<IFramevault, decltype(destroy)> library(
      CreateFramevault(0, (folder / "framevault.log").u16string().c_str(), nullptr, 0));
  Require(library != nullptr, "create the library");
  Introduce(*library, host);

  StartService(*library, folder);
  const _ZATIME start = ChooseClipStart(*library);
  std::map<ChannelKey, Bytes> recorded;
  // The channels are recorded one after another, yet all from the same start time, so one `start`
  // serves every replay.
  for (const ChannelKey& channel : kChannels) recorded[channel] = Record(*library, channel, start);
  // The dat files are verified only after this stop, when the service no longer writes to them.
  library->StopService();

  // Removing the callback waits for the notices that are still on their way.
  library->SetFileCallback(nullptr, nullptr, nullptr);
  Require(host.finishedDats.size() >= recorded.size(), "finish a dat file for every channel");
  for (const std::u16string& path : host.finishedDats) Verify(path);

  StartService(*library, folder);
  for (const auto& [channel, bytes] : recorded) {
    Require(Replay(*library, channel, start) == bytes, "get back what was recorded");
    std::cout << "camera " << channel.deviceId << ": " << bytes.size()
              << " bytes replayed, all as recorded\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Stays empty when the caller names a folder, which keeps the cleanup at the end from deleting
  // the caller's recordings.
  std::string temporary;
  int status = EXIT_SUCCESS;
  try {
    if (argc < 2) {
      temporary = fs::temp_directory_path() / "framevault-XXXXXX";
      // mkdtemp replaces the six X characters in place, so `temporary` holds the real folder name
      // afterwards.
      Require(mkdtemp(temporary.data()) != nullptr, "make a temporary folder");
    }
    const fs::path folder = argc < 2 ? temporary : argv[1];
    // canonical fails on a path that does not exist, so the folder has to be created first.
    fs::create_directories(folder);
    Run(fs::canonical(folder));
  } catch (const std::exception& error) {
    std::cerr << "record_and_replay: " << error.what() << "\n";
    status = EXIT_FAILURE;
  }
  // Run has returned or thrown by now, so its library is destroyed before the folder is removed.
  // With an error code remove_all reports failure without throwing, and the exit status stays that
  // of the run.
  std::error_code ignored;
  if (!temporary.empty()) fs::remove_all(temporary, ignored);
  return status;
}
