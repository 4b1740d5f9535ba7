// The least that a host does: record ten seconds of one camera into an existing folder.

#include <framevault/framevault.h>

#include <filesystem>

int main(int argc, char** argv) {
  IFramevault* vault = argc == 2 ? CreateFramevault(0, nullptr, nullptr, 0) : nullptr;
  if (vault == nullptr) return 1;

  // Who records, and with which settings: no saved sequence numbers, and every default.
  const uint8_t name[] = "my recorder";
  const auto forget = [](const char*, uint32_t, void*, void*) { return 0; };
  const auto zero = [](const char*, int32_t* value, void*, void*) { return *value = 0; };
  const auto useDefault = [](const char*, int32_t*, void*, void*) { return 1; };
  vault->SetLocalHostServerInfo(/*serverId=*/1, name, sizeof name, name, sizeof name);
  vault->SetParameterCallbacks(kParamGroupSequence, forget, zero, nullptr, nullptr);
  vault->SetParameterCallbacks(kParamGroupRuntime, nullptr, useDefault, nullptr, nullptr);

  // Where to, and what.
  ZaLocationInfo disk{.recycleCondition = 5};  // keep 5 % of the volume free
  std::filesystem::path(argv[1]).u16string().copy(disk.path, kZaMaxPath);
  const channel_info door{.channel = {.serverId = 1, .deviceId = 0, .streamId = 0}};
  vault->SetupService(&disk, nullptr, 1, &door, 1, nullptr, 0, 0, /*useRecord=*/1, 1, nullptr);
  vault->StartService();

  IChannelInput* input = FV_OpenChannel(vault, &door.channel, FV_CodecTag("H264"), "door", 2, 0, 0);
  const uint8_t picture[20'000] = {};
  FV_Frame frame{.data = picture, .size = sizeof picture};
  ZaTimeGetPresentTime(&frame.time);
  bool ok = input != nullptr;
  for (int i = 0; ok && i < 250; ++i, frame.time += 40) {
    frame.isKeyFrame = i % 125 == 0;
    ok = input->WriteFrame(&frame) == FV_WriteResult::kTaken;
  }

  ok = FV_CloseChannel(input) && ok;
  vault->StopService();
  DestroyFramevault(vault);
  return ok ? 0 : 1;
}
