/*
 * Builds storage files on disk with a builder, damages chosen words or file calls, and checks what
 * the verifier says about the result. A test describes sections, calls Write() to put them on
 * disk, may patch bytes, and then verifies in one or more modes. Expectations keep two things
 * apart: whether the file could be read at all, and whether what was read is sound. Because the
 * builder, path and verifier belong to the fixture, a test that needs a clean file or section list
 * after changing one has to write or build it again.
 */
#include <memory>

#include "support/fake_platform.h"
#include "verify/verifier_fixture.h"

namespace fv::test {
namespace {

using VerifyTest = VerifierFixture;
// Runs each TEST_P once per value of kBothForms; the tests see the current one as form.
INSTANTIATE_TEST_SUITE_P(Forms, VerifyTest, kBothForms, FormName);

// The sections number 1 + 1 + 18 = 20, more than the header repeats, so items listed only in the
// tail are covered too. Three digest methods are mixed, yet a result carries a single one: kCrc32
// here, or kNone from kTail.
TEST_P(VerifyTest, SoundFilePassesEveryModeAndFoldsItsMethods) {
  builder.AddSection({.method = ChecksumMethod::kNone});
  builder.AddSection({.iblocks = 1, .framesPerIBlock = 1, .method = ChecksumMethod::kXor});
  builder.AddSections(18, {.withAudio = true, .method = ChecksumMethod::kCrc32});
  Write();
  ExpectSoundInAllModes(20);
  EXPECT_THAT(builder.Items(), testing::ElementsAreArray(verifier.Items()));
  for (const VerifyMode mode : kAllModes) {
    EXPECT_EQ(Verify(mode).fileEncryptMode,
              mode == VerifyMode::kTail ? ChecksumMethod::kNone : ChecksumMethod::kCrc32);
  }
}

// One row of damage, applied to a freshly written file.
struct Corruption {
  const char* what;
  uint64_t pos;
  // One character per mode: '.' passes, 'X' fails a check, 'd' passes with its data not intact.
  std::string verdicts;
  // Whether Resign() runs after the change. The two rows on an item's flags show the difference:
  // left unsigned, the change fails in the first mode as well, while after Resign() the first mode
  // passes.
  bool resigned = true;
  // Added to the word at pos rather than stored there. Being unsigned it wraps, so -100u takes 100
  // away and a word of 100 becomes 0.
  uint32_t added = 1;
};

TEST_P(VerifyTest, EachCorruptionIsNoticedByTheModesThatLookThere) {
  builder.AddSections(2, {.withAudio = true, .codec = kCodecTest});
  const FILE_TAIL_ITEM& item = Item(1);
  const uint64_t tailPos = TailPos(form, 2);
  // Skips the tail's 16-byte leader and the 112-byte first item, which leads to the second item,
  // the one Item(1) describes.
  const uint64_t listed = tailPos + 16 + 112;
  // The short form's position serves both forms here, so the rows based on it touch fields that
  // the two forms keep at the same offset.
  const uint64_t core = SummaryPos(Form::kShort);
  const uint64_t iblockTable = item.iblock_info_pos + 16;
  // The frame entries follow six I-block entries of 16 bytes each, so this is 96 bytes after
  // iblockTable.
  const uint64_t frameTable = iblockTable + 6 * 16;
  const uint64_t packet = item.iblock_pos + headerSize;
  const uint64_t packetSize = 112;
  const bool isLong = form == Form::kLong;
  const Corruption corruptions[] = {
      {"header: section count", 0, "XXXXX"},
      {"header: an entry's duration", 64 + 12, "XXXXX"},
      {"tail leader", tailPos + 12, "XXXXX"},
      {"item: flags, unsigned", listed + 8, "XXXXX", false},
      {"item: stream", listed + 52, "XXXXX"},
      {"item: flags", listed + 8, ".XXXX"},
      {"summary: digest method", core + 372, "XXXXX"},
      {"summary: status 1", core + 376, "XXXXX"},
      {"summary: camera name", core, "....X"},
      {"file closer", kStorageFileSize - 4, "XXXXX"},
      {"record: sequence number", item.record_pos + 32u, ".XXXX"},
      {"record: channel word", item.record_pos + 72u, "....X"},
      {"record: camera name, unsigned", item.record_pos + 80u, isLong ? "...XX" : "...dX", false},
      {"index: leader", item.iblock_info_pos, ".XXXX"},
      {"index: an offset beyond the file", iblockTable + 32 + 4, ".XXXX", true, 0xFF000000},
      {"index: closing offset", iblockTable + 48 + 4, ".XXXX", true, 16},
      {"index: an I-block's time", iblockTable + 16, "..X.X"},
      {"index: one key frame too many", frameTable + 16, ".XXXX"},
      {"index: a frame's flags", frameTable + 16 + 8, "..X.X"},
      {"index: a frame's step", frameTable + 16 + 4, "..X.."},
      {"trailer: duration", item.trailer_pos + 228u, ".XXXX"},
      {"trailer: digest method", item.trailer_pos + 316u, ".XXXX", true, 3},
      {"I-block: frame count", item.iblock_pos + 4u, "..X.X"},
      {"I-block: size", item.iblock_pos + 12u, "..X.X", true, 0xFFFFFE00},
      {"end marker", item.iblock_info_pos - 4u, "..X.X"},
      {"packet: size 0", packet + 4, "..X.X", true, -100u},
      {"packet: unknown kind", packet + packetSize + 8, "....X"},
      {"packet: a key frame's time", packet + 24, "..X.."},
      {"packet: repeated number", packet + 32, "..X..", true, -1u},
      {"packet: filler, unsigned", packet + 60, "...dd", false},
  };
  for (const Corruption& corruption : corruptions) {
    // Writing again for each row keeps damage from piling up. The positions above are computed
    // only once, so every rewrite must lay the sections out identically.
    Write();
    AddToWord(corruption.pos, corruption.added);
    if (corruption.resigned) Resign();
    std::string verdicts;
    for (const VerifyMode mode : kAllModes) {
      const VerifyResult result = Verify(mode);
      EXPECT_TRUE(result.WasRead());
      // Intact data is only considered from kDigests upwards. A failed check takes precedence:
      // such a mode gives 'X' even if its data differs as well.
      const bool dataDiffers = mode >= VerifyMode::kDigests && !result.dataIntact;
      verdicts += !result.IsSound() ? 'X' : dataDiffers ? 'd' : '.';
    }
    EXPECT_EQ(verdicts, corruption.verdicts) << corruption.what;
  }
}

TEST_P(VerifyTest, SectionsStartAtTheNamesTimeAndGoForwardWithinItsDay) {
  // 14 hours in milliseconds, 50,400,000. This reaches the next day only if the sample's clock
  // stands at 10:00 or later, so an earlier sample time would void the last case.
  constexpr uint32_t kNextDay = 14 * 3600 * 1000;
  const std::pair<std::vector<uint32_t>, bool> cases[] = {
      {{0, 500, 500}, true}, {{1}, false}, {{0, 500, 499}, false}, {{0, kNextDay}, false}};
  for (const auto& [starts, isSound] : cases) {
    // A new builder drops the sections of the previous case.
    builder = DatBuilder(SampleDat(form));
    for (const uint32_t startMs : starts) builder.AddSection({.startOffsetMs = startMs});
    Write();
    EXPECT_EQ(Verify(VerifyMode::kTail).IsSound(), isSound) << starts.back();
  }
}

TEST_P(VerifyTest, TailMustListItsSectionsBackToBack) {
  // The header does not repeat the sixteenth item, so it cannot give the gap away.
  builder.AddSections(16);
  Write();
  const uint64_t positions = SummaryPos(form) - 16;
  // Moves all four positions of the sixteenth item by the same 16 bytes. Their distances from each
  // other stay as they were, and only the join with the fifteenth item is broken.
  for (const uint64_t offset : {0, 4, 8, 12}) AddToWord(positions + offset, 16);
  Resign();
  EXPECT_FALSE(Verify(VerifyMode::kTail).IsSound());
}

TEST_P(VerifyTest, ImpossibleSectionCountIsOnlyAFailedCheck) {
  builder.AddSections(15);
  Write();
  PatchFile(path, 0, AsBytes(INT32_MAX));
  // Puts the same number near the end of the file as in the header, so the two words agree. Even
  // the largest count must end in a completed read with a failed check, not in a read error.
  PatchFile(path, kStorageFileSize - 32, AsBytes(INT32_MAX));
  for (const VerifyMode mode : kAllModes) {
    const VerifyResult result = Verify(mode);
    EXPECT_TRUE(result.WasRead() && !result.IsSound());
  }
}

TEST_P(VerifyTest, OnlyTheFileItselfIsBlamedForItsOwnFaults) {
  builder.AddSection();
  Write();
  FakePlatform platform;
  const std::pair<Fault, VerifyFailure> cases[] = {
      {{FileCall::kOpen, "", SystemError::kOutOfResources}, VerifyFailure::kPassing},
      {{FileCall::kOpen, "", SystemError::kAccessDenied}, VerifyFailure::kPassing},
      {{FileCall::kRead, "", SystemError::kOutOfResources}, VerifyFailure::kPassing},
      {{FileCall::kRead, "", SystemError::kOther}, VerifyFailure::kPassing},
      {{FileCall::kRead, "", SystemError::kDeviceFailure}, VerifyFailure::kPassing}};
  for (const auto& [fault, expected] : cases) {
    platform.Inject(fault);
    EXPECT_EQ(Verify(VerifyMode::kTail).failure, expected);
    // After a failed open both error getters are expected to give 0; after a failed read the
    // injected system error must come through.
    const bool wasOpened = fault.call == FileCall::kRead;
    EXPECT_EQ(verifier.GetLastIoError() != 0, wasOpened);
    EXPECT_EQ(verifier.GetLastSystemError(), wasOpened ? Code(fault.error) : 0);
  }

  MakeSparseFile(path, kStorageFileSize - 1);
  EXPECT_EQ(Verify(VerifyMode::kTail).failure, VerifyFailure::kFaultyFile);
  // Only the path string changes, by one digit before its last two characters; no file is written
  // under the new name here.
  path.insert(path.size() - 2, "0");
  EXPECT_EQ(Verify(VerifyMode::kTail).failure, VerifyFailure::kMisuse);
}

TEST_P(VerifyTest, NoFailedReadIsMistakenForAVerdict) {
  builder.AddSections(2);
  Write();
  for (const VerifyMode mode : kAllModes) {
    // Fails the first read, then the second, and so on. If a mode makes three reads, skips 0 to 2
    // each hit one and skip 3 hits none, which ends the loop.
    for (int reads = 0;; ++reads) {
      FakePlatform platform;
      platform.Inject({.call = FileCall::kRead, .skip = reads});
      const VerifyResult result = Verify(mode);
      // Must come before the expectations, since a run in which no fault fired is an ordinary
      // sound result.
      if (platform.FaultsFired() == 0) break;
      EXPECT_FALSE(result.WasRead() || result.IsSound());
      EXPECT_THAT(verifier.Items(), testing::IsEmpty());
    }
  }
}

TEST_P(VerifyTest, CallerMayKeepTheFileOfASoundDat) {
  builder.AddSection();
  Write();
  ZaFilePtr reader;
  // On success the caller receives the file through reader and can go on reading from it, as the
  // record read below does.
  ASSERT_TRUE(verifier.VerifyDescribed(path, VerifyMode::kSections, &reader).IsSound());
  SectionRecord record;
  ASSERT_TRUE(reader && ZaFileRead(*reader, Item(0).record_pos, AsMutableBytes(record)));
  EXPECT_STREQ(record.camera_name.data(), "front door");
}

TEST_P(VerifyTest, HostLearnsWhatASoundFileHolds) {
  builder.AddSection({.channelWord = 42}).AddSections(1);
  Write();
  const std::unique_ptr<IFileVerifier, int (*)(IFileVerifier*)> exported(CreateFileVerifier(),
                                                                         DestroyFileVerifier);
  std::vector<uint8_t> name(150, 0xAA);
  // Nothing has been verified yet, so there is no information to give.
  EXPECT_EQ(exported->GetFileInfo(name.data(), 150), 0);

  int32_t sections = 0;
  uint32_t method = 0;
  uint32_t intact = 0;
  ASSERT_EQ(exported->Verify(HostPath().c_str(), 3, &sections, &method, nullptr, &intact), 1);
  EXPECT_EQ(std::tuple(sections, method, intact), std::tuple(2, 1, 1));
  // 5 is not a mode. The refused call leaves the earlier result in place, as the getters below
  // still answer from it.
  EXPECT_EQ(exported->Verify(HostPath().c_str(), 5, &sections, nullptr, nullptr, nullptr), 0);

  // A buffer of 143 bytes is refused. One of 150 is accepted and filled to its end: 10 characters
  // of name and 140 zeros replace the 0xAA bytes.
  EXPECT_EQ(exported->GetFileInfo(name.data(), 143), 0);
  ASSERT_EQ(exported->GetFileInfo(name.data(), 150), 1);
  EXPECT_EQ(std::string(name.begin(), name.end()), "front door" + std::string(140, '\0'));

  uint32_t channelWord = 0;
  _ZATIME begin;
  _ZATIME end;
  ASSERT_EQ(exported->GetTimeRange(&channelWord, &begin, &end), 1);
  EXPECT_EQ(std::tuple(channelWord, begin, end),
            std::tuple(42, builder.Dat().clock, builder.Dat().clock + 23 * 40));

  // Starts as neither 0 nor 1, so an output left unwritten would fail the comparison below.
  uint32_t isLong = 2;
  FileIdentity id;
  ASSERT_EQ(exported->GetFileIdentity(&isLong, &id.hostServerId, &id.targetServerId,
                                      id.target.info.data(), 144, id.target.identity.data(), 64,
                                      id.host.info.data(), 144, id.host.identity.data(), 64),
            1);
  const ServerBlocks target = SampleIdentity().target;
  EXPECT_EQ(isLong, form == Form::kLong);
  // For the short form both server ids are expected as 0, and the target's blocks appear as the
  // host's too.
  EXPECT_EQ(id, isLong ? SampleIdentity() : (FileIdentity{0, 0, target, target}));
}

TEST_P(VerifyTest, FailedCheckGivesTheRawStatusAndForgetsTheFileBefore) {
  builder.AddSection();
  Write();
  ASSERT_TRUE(Verify(VerifyMode::kTail).IsSound());
  AddToWord(kStorageFileSize - 24, 1);
  int32_t sections = -1;
  uint32_t status = 0;
  // The return value 1 does not mean sound: it is also given for a failed check, and the outputs
  // tell the two apart. Here sections goes from -1 to 0 and the status is 1.
  EXPECT_EQ(verifier.Verify(HostPath().c_str(), 0, &sections, nullptr, &status, nullptr), 1);
  EXPECT_EQ(std::tuple(sections, status), std::tuple(0, 1));
  EXPECT_FALSE(verifier.Identity());
  EXPECT_EQ(verifier.GetTimeRange(nullptr, nullptr, nullptr), 0);
}

TEST_P(VerifyTest, FixedSectionsNeedNotAgreeWithTheirPacketsSteps) {
  builder.AddSection({.codec = kCodecFixed});
  Write();
  // Changes the step word of the section's first packet, 28 bytes in, without calling Resign().
  // With kCodecFixed, kFrames must accept the mismatch.
  AddToWord(Item(0).iblock_pos + headerSize + 28, 1);
  EXPECT_TRUE(Verify(VerifyMode::kFrames).IsSound());
}

}  // namespace
}  // namespace fv::test
