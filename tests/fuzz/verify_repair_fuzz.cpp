// No dat file makes the verifier misbehave, and whatever a repair keeps passes verification.
// The input is a list of edits to a sound file, whose digests are then made to match again; raw
// bytes would never get past the first check.

#include <fuzzer/FuzzedDataProvider.h>

#include "foundation/check.h"
#include "foundation/text.h"
#include "support/dat_builder.h"
#include "support/temp_folder.h"
#include "verify/file_verifier.h"

namespace fv::test {
namespace {

void EditWord(FuzzedDataProvider& input, MutableByteView bytes) {
  const size_t index = input.ConsumeIntegralInRange<size_t>(0, bytes.size() / sizeof(uint32_t) - 1);
  const MutableByteView target = bytes.subspan(index * sizeof(uint32_t));
  const uint32_t word = input.ConsumeBool()
                            ? input.ConsumeIntegral<uint32_t>()
                            : *ReadRecord<uint32_t>(target) + input.ConsumeIntegral<int8_t>();
  std::ranges::copy(AsBytes(word), target.begin());
}

std::string WriteEditedDat(FuzzedDataProvider& input, const std::string& folder) {
  const Form form = input.ConsumeBool() ? Form::kLong : Form::kShort;
  DatBuilder builder(SampleDat(form));
  builder.AddSections(2, {.framesPerIBlock = 2,
                          .packetSize = 48,
                          .withAudio = true,
                          .codec = input.ConsumeBool() ? kCodecTest : FourCc("H264"),
                          .method = ChecksumMethod{input.ConsumeIntegralInRange(0u, 3u)}});
  std::vector<uint8_t> body = builder.Body();
  std::ranges::copy(builder.Header(), body.begin());
  std::vector<uint8_t> tail = builder.Tail();

  const bool resignSections = input.ConsumeBool();
  while (input.remaining_bytes() > 0) EditWord(input, input.ConsumeBool() ? body : tail);
  if (resignSections) {
    for (const FILE_TAIL_ITEM& item : builder.Items()) ResignSection(body, form, item);
  }
  ResignTail(tail, form);

  std::string path = builder.WriteUnclosed(folder);
  PatchFile(path, 0, body);
  PatchFile(path, kStorageFileSize - tail.size(), tail);
  return path;
}

void Exercise(FuzzedDataProvider& input) {
  static const TempFolder folder;
  static CZaFileVerifier verifier;
  const auto mode = VerifyMode{input.ConsumeIntegralInRange(0u, 4u)};
  const auto method = ChecksumMethod{input.ConsumeIntegralInRange(0u, 3u)};
  const bool withContents = input.ConsumeBool();
  const std::string path = WriteEditedDat(input, folder.Path());

  const VerifyResult checked = verifier.VerifyDescribed(path, mode);
  FV_CHECK(checked.WasRead());
  int32_t sections = 0;
  FV_FrameContent* contents = nullptr;
  FV_CHECK(verifier.VerifyAndReport(ToUtf16(path).c_str(), 1, 0, &sections,
                                    withContents ? &contents : nullptr, nullptr));
  FV_SafeReleaseFrameContent(&contents);

  // A sound tail that names another dat than the name does (another server, number or channel)
  // makes the file that dat, which no repair for this name may sign anew.
  const auto writtenBytes = [&path] {
    constexpr uint64_t kEnds = 1 << 20;  // where sections, header and tail lie
    return ReadFile(path, 0, kEnds) + ReadFile(path, kStorageFileSize - kEnds);
  };
  const std::string before = checked.otherOwner ? writtenBytes() : std::string();
  const RepairResult repair = verifier.Repair(path, method, SampleIdentity());
  if (checked.otherOwner) {
    FV_CHECK(repair.failure == VerifyFailure::kMisuse && writtenBytes() == before);
    return;
  }
  FV_CHECK(repair.Completed());
  // A repair does not hold test packets against the tables, as the frame mode does.
  if (repair.sectionsKept == 0 || mode == VerifyMode::kFrames) return;
  const VerifyResult repaired = verifier.VerifyDescribed(path, mode);
  FV_CHECK(repaired.sectionCount == repair.sectionsKept);
  FV_CHECK(repaired.dataIntact == (mode >= VerifyMode::kDigests));
}

}  // namespace
}  // namespace fv::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  fv::test::Exercise(input);
  return 0;
}
