/*
 * Checks what Repair() saves from a recording that was cut off, altered or partly overwritten, and
 * which files it must leave alone. A test lays out sections in the builder, puts them on disk with
 * Crash(), which leaves the file unclosed, or with Write(), and then repairs and verifies the
 * file. The builder keeps the undamaged layout, so its positions serve both to aim the damage and
 * to tell what should survive. The verifier's own item list describes the file on disk, so tests
 * call KeptIBlocks() or Verify() before they read it.
 */
#include <filesystem>
#include <set>

#include "format/file_name.h"
#include "format/record_bytes.h"
#include "platform/file.h"
#include "support/fake_platform.h"
#include "verify/verifier_fixture.h"

namespace fv::test {
namespace {

using testing::ElementsAre;

class RepairTest : public VerifierFixture {
 protected:
  RepairResult Repair(ChecksumMethod method = ChecksumMethod::kMd5) {
    return verifier.Repair(path, method, SampleIdentity());
  }

  // Sets `path`, so it has to run before Repair() or Bytes(). The default lies beyond the end of
  // any recording and cuts nothing off.
  void Crash(size_t cutAt = SIZE_MAX) { path = builder.WriteUnclosed(folder.Path(), cutAt); }

  // Number `iblock_count` is the end marker.
  uint32_t HeaderPos(const FILE_TAIL_ITEM& item, int iblock) const {
    // The table's first 16-byte slot belongs to no I-block, hence the + 1: I-block 0 is at offset
    // 16, and the end marker of a section with 2 I-blocks at 48. The builder's copy is read
    // because a cut file may have lost its table.
    const auto entry =
        LoadRecord<IBlockEntry>(builder.Body(), item.iblock_info_pos + 16 * (iblock + 1));
    return item.iblock_pos + entry.dataOffset;
  }

  bool IsAsRecorded(uint32_t begin, uint32_t end) const {
    return std::ranges::equal(Bytes(begin, end - begin),
                              Slice(ByteView(builder.Body()), begin, end - begin));
  }

  // The I-block counts of the sections that the file now lists.
  std::vector<int> KeptIBlocks() {
    std::vector<int> counts;
    // An unsound file gives an empty list, so a comparison with expected counts fails instead of
    // reading stale items.
    if (!Verify(VerifyMode::kTail).IsSound()) return counts;
    for (const FILE_TAIL_ITEM& item : verifier.Items()) counts.push_back(item.iblock_count);
    return counts;
  }

  std::vector<uint32_t> Steps(const FILE_TAIL_ITEM& item) const {
    std::vector<uint32_t> steps;
    for (int i = 0; i < item.frame_count; ++i) {
      // The frame entries follow the I-block table, 16 bytes each. They are read from the file on
      // disk, since the steps in question are those that the repair wrote.
      steps.push_back(
          Stored<FrameEntry>(item.iblock_info_pos + FrameTableOffset(item.iblock_count) + 16 * i)
              .stepMs);
    }
    return steps;
  }

  // Where every structure of the recording begins or ends, and 16 bytes to either side.
  std::set<uint32_t> Cuts() const {
    std::set<uint32_t> cuts;
    for (const FILE_TAIL_ITEM& item : builder.Items()) {
      std::vector<uint32_t> bounds = {item.record_pos, item.trailer_pos, item.trailer_pos + 352,
                                      item.iblock_info_pos + 16 * (item.iblock_count + 3)};
      for (int i = 0; i <= item.iblock_count; ++i) {
        bounds.insert(bounds.end(), {HeaderPos(item, i), HeaderPos(item, i) + headerSize});
      }
      // A cut at the bound loses all that starts there, one 16 bytes earlier also damages what
      // ends there, and one 16 bytes later leaves something new just begun. The set drops
      // positions that neighbouring structures share.
      for (const uint32_t bound : bounds) cuts.insert({bound - 16, bound, bound + 16});
    }
    return cuts;
  }

  // An I-block is kept when the header behind it was written; the end marker's magic is enough.
  std::vector<int> IBlocksBefore(uint32_t cut) const {
    std::vector<int> counts;
    for (const FILE_TAIL_ITEM& item : builder.Items()) {
      // With 2 I-blocks, a cut right behind header 1 gives 1, and a cut beyond the start of the
      // end marker gives 2. The loop stops short of the marker because that one need not be
      // complete. A section with no proven I-block adds no entry, as it is not kept at all.
      int kept = 0;
      while (kept + 1 < item.iblock_count && HeaderPos(item, kept + 1) + headerSize <= cut) ++kept;
      if (HeaderPos(item, item.iblock_count) < cut) kept = item.iblock_count;
      if (kept > 0) counts.push_back(kept);
    }
    return counts;
  }

  // Whole sections are untouched; of a salvaged one, the I-blocks are.
  void ExpectKeptAsRecorded(uint32_t cut) {
    // The kept sections are an unbroken run from the start of the file, so index i means the same
    // section in both lists.
    for (size_t i = 0; i < verifier.Items().size(); ++i) {
      const FILE_TAIL_ITEM& kept = verifier.Items()[i];
      const uint32_t end = builder.Items()[i].trailer_pos + 352;
      EXPECT_EQ(kept.status, end <= cut ? kStatusSound : kStatusRepaired);
      // The end marker, headerSize bytes before the tables, is left out of the comparison: where a
      // salvaged section has it, the recording may have had the header of the next I-block.
      EXPECT_TRUE(end <= cut ? IsAsRecorded(kept.record_pos, end)
                             : IsAsRecorded(kept.iblock_pos, kept.iblock_info_pos - headerSize));
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, RepairTest, kBothForms, FormName);

TEST_P(RepairTest, RecordingCutAnywhereKeepsWhatWasProvablyWritten) {
  builder.AddSections(3, {.iblocks = 2, .withAudio = true});
  for (const uint32_t cut : Cuts()) {
    SCOPED_TRACE(cut);
    Crash(cut);
    const std::vector<int> expected = IBlocksBefore(cut);
    const RepairResult result = Repair();
    ASSERT_TRUE(result.Completed());
    ASSERT_EQ(result.sectionsKept, std::ssize(expected));
    // With nothing kept the file has no tail, so the checks below could not pass.
    if (expected.empty()) continue;
    ASSERT_EQ(KeptIBlocks(), expected);
    ExpectKeptAsRecorded(cut);
    ExpectSoundInAllModes(result.sectionsKept);
  }
}

TEST_P(RepairTest, FileWithNothingToKeepIsNotWritten) {
  builder.AddSection();
  FakePlatform platform;
  // The fault serves as a detector: a write attempted by Repair() would count as fired.
  platform.Inject({.call = FileCall::kWrite});
  // The last cut leaves I-block 0 complete but nothing of the header behind it, so even that
  // I-block is not proven.
  for (const uint32_t cut : {0u, Item(0).iblock_pos, HeaderPos(Item(0), 1)}) {
    Crash(cut);
    const RepairResult result = Repair();
    EXPECT_TRUE(result.Completed());
    EXPECT_EQ(result.sectionsKept, 0);
  }
  EXPECT_EQ(platform.FaultsFired(), 0);
}

TEST_P(RepairTest, UnclosedFileGetsTheHeaderAndTailItWouldHaveHad) {
  builder.AddSections(17);
  Crash();
  EXPECT_EQ(Repair().sectionsKept, 17);
  std::vector<uint8_t> tail = builder.Tail();
  // The status, 24 bytes before the end of the tail, is the only difference expected from a tail
  // written normally. The digest has to be renewed after this change, or the comparison would fail
  // on it.
  tail[tail.size() - 24] = kStatusRepaired;
  ResignTail(tail, form);
  EXPECT_EQ(Bytes(0, 512), builder.Header());
  EXPECT_EQ(Bytes(kStorageFileSize - tail.size(), tail.size()), tail);
  EXPECT_EQ(Verify(VerifyMode::kTail).fileStatus, kStatusRepaired);
}

TEST_P(RepairTest, LostFrameStepsAreEstimatedFromTheIBlockTimes) {
  struct Case {
    uint32_t recordedStepMs;
    int iblocksKept;
    uint32_t stepMs;
    uint32_t durationMs;
  };
  // Two frames of 40 ms put I-block 1 at 80 ms, so the step is 80 / 2 = 40 and the duration 80 +
  // 40 = 120. With a single I-block, or with all times equal, there is no span to divide: the step
  // falls back to 33, and the duration is one such step after an I-block at 0.
  for (const Case& c : {Case{40, 2, 40, 120}, Case{40, 1, 33, 33}, Case{0, 2, 33, 33}}) {
    // Each case needs a fresh dat, or its section would be added behind those of the case before.
    builder = DatBuilder(SampleDat(form));
    builder.AddSection({.framesPerIBlock = 2, .stepMs = c.recordedStepMs});
    // A cut right before header n + 1 leaves header n whole, and that proves n I-blocks.
    Crash(HeaderPos(Item(0), c.iblocksKept + 1));
    ASSERT_EQ(Repair().sectionsKept, 1);
    ASSERT_THAT(KeptIBlocks(), ElementsAre(c.iblocksKept));
    EXPECT_THAT(Steps(verifier.Items()[0]), testing::Each(c.stepMs));
    EXPECT_EQ(verifier.Items()[0].duration, c.durationMs);
  }
}

TEST_P(RepairTest, SalvagedTestSectionBecomesFixed) {
  builder.AddSections(2, {.iblocks = 4, .withAudio = true, .codec = kCodecTest});
  // The packets prove every I-block before the cut whole, be it cut in its data or its header.
  struct Cut {
    int iblock;
    uint32_t behindHeader;
  };
  // I-blocks 0 to n - 1 lie before a cut in I-block n, so n is also the count expected. In the
  // second case header 2 is incomplete, and by the rule of IBlocksBefore() only one I-block would
  // count.
  for (const Cut cut : {Cut{2, headerSize + 64}, Cut{2, 8}, Cut{1, headerSize + 64}}) {
    SCOPED_TRACE(testing::Message() << cut.iblock << " " << cut.behindHeader);
    Crash(HeaderPos(Item(1), cut.iblock) + cut.behindHeader);
    ASSERT_EQ(Repair().sectionsKept, 2);
    ASSERT_THAT(KeptIBlocks(), ElementsAre(4, cut.iblock));
    EXPECT_EQ(verifier.Items()[0].codec, kCodecTest);
    EXPECT_EQ(verifier.Items()[1].codec, kCodecFixed);
    ExpectSoundInAllModes(2);
  }
}

TEST_P(RepairTest, SectionWithAlteredDataIsSignedAgainAndEndsTheFile) {
  builder.AddSections(3, {.method = ChecksumMethod::kXor});
  Write();
  // The data no longer matches its XOR checksum, but the structure is whole. Section 1 therefore
  // stays, with a new trailer, and the undamaged section 2 behind it is given up.
  AddToWord(Item(1).iblock_pos + 100, 1);
  ASSERT_EQ(Repair(ChecksumMethod::kCrc32).sectionsKept, 2);
  EXPECT_TRUE(IsAsRecorded(Item(1).iblock_info_pos, Item(1).trailer_pos));
  const auto trailer = Stored<SectionTrailer>(Item(1).trailer_pos);
  EXPECT_EQ(trailer.section.status, kStatusRepaired);
  EXPECT_EQ(trailer.checksumMethod, ChecksumMethod::kCrc32);
  ExpectSoundInAllModes(2);
}

TEST_P(RepairTest, SectionThatGoesBackInTimeEndsTheFile) {
  // The third section starts 1 ms before the second, 899 against 900, which is enough to end the
  // file there.
  builder.AddSection().AddSection({.startOffsetMs = 900}).AddSection({.startOffsetMs = 899});
  Crash();
  EXPECT_EQ(Repair().sectionsKept, 2);
}

TEST_P(RepairTest, FootageOfTheFilesEarlierUseIsNotTakenOver) {
  // Laid out alike, so that only the dat number tells the old bytes from the new.
  DatBuilder earlier(SampleDat(form, /*seq=*/0));
  earlier.AddSections(3);
  builder.AddSections(2);
  const auto crashOverEarlier = [&](uint32_t cut) {
    Crash(cut);
    // The patches come after Crash(), which writes the file anew. The result holds new footage up
    // to the cut, then old footage and the old tail.
    PatchFile(path, cut, ByteView(earlier.Body()).subspan(cut));
    PatchFile(path, TailPos(form, 3), earlier.Tail());
  };

  // The old sections 1 and 2 follow whole and at the right positions, yet only section 0 with its
  // 3 I-blocks may be kept.
  crashOverEarlier(Item(1).record_pos);
  ASSERT_TRUE(Repair().Completed());
  EXPECT_THAT(KeptIBlocks(), ElementsAre(3));

  // Only the long form has the number in every I-block header.
  if (form == Form::kShort) return;
  // Header 2 is now an old one, so it proves nothing about I-block 1. Header 1 is new and proves
  // I-block 0, which leaves a count of 1.
  crashOverEarlier(HeaderPos(Item(1), 2));
  ASSERT_TRUE(Repair().Completed());
  EXPECT_THAT(KeptIBlocks(), ElementsAre(3, 1));
}

TEST_P(RepairTest, FrameCountThatNoFileCouldHoldIsNotSalvaged) {
  builder.AddSections(2);
  Crash();
  // At 16 bytes for each frame entry, INT32_MAX frames would need a table of almost 32 GiB, and
  // that size does not fit in 32 bits.
  for (const int i : {0, 1}) PatchFile(path, HeaderPos(Item(1), i) + 4, AsBytes(INT32_MAX));
  EXPECT_EQ(Repair().sectionsKept, 1);
}

TEST_P(RepairTest, SectionMayEndExactlyWhereItsTailBegins) {
  // The size of the section's other parts is taken off, so that a packet of `room` bytes fills the
  // space up to the tail exactly. With 16 bytes more the section would run into the tail, and
  // nothing is kept.
  const auto room =
      static_cast<uint32_t>(SectionRoom(form, 0, kFirstSectionPos) - SectionSize(form, 32, 1, 1));
  for (const uint32_t excess : {0, 16}) {
    builder = DatBuilder(SampleDat(form));
    builder.AddSection({.iblocks = 1,
                        .framesPerIBlock = 1,
                        .packetSize = room + excess,
                        .method = ChecksumMethod::kNone});
    Crash();
    EXPECT_EQ(Repair().sectionsKept, excess == 0);
    EXPECT_EQ(Verify(VerifyMode::kWholeImage).IsSound(), excess == 0);
  }
}

TEST_P(RepairTest, RepairThatFailsAtAnyWriteCanBeRunAgain) {
  builder.AddSections(2);
  int writes = 0;
  // Round n lets n writes pass and fails the next one. The loop ends when a repair finishes
  // without meeting the fault, and `writes` is then the number of writes it needed.
  for (;; ++writes) {
    Crash(HeaderPos(Item(1), 3));
    FakePlatform platform;
    platform.Inject({.call = FileCall::kWrite, .error = SystemError::kDiskFull, .skip = writes});
    const RepairResult result = Repair();
    if (platform.FaultsFired() == 0) break;
    EXPECT_EQ(result.failure, VerifyFailure::kPassing);
    EXPECT_EQ(verifier.GetLastSystemError(), Code(SystemError::kDiskFull));
    // The fault is spent by now, so this second run works on whatever the failed one left behind.
    EXPECT_EQ(Repair().sectionsKept, 2);
    EXPECT_THAT(KeptIBlocks(), ElementsAre(3, 2));
  }
  EXPECT_GE(writes, 3) << "the section, the header and the tail";
}

TEST_P(RepairTest, FileThatIsBeingRecordedIsLeftAlone) {
  builder.AddSection();
  Crash();
  // The handle stays open during the repair and shares the file with readers only, so Repair()
  // cannot get write access.
  const auto writer =
      platform::File::Open(path, {platform::Access::kWrite, platform::Sharing::kReaders});
  ASSERT_TRUE(writer);
  EXPECT_EQ(Repair().failure, VerifyFailure::kPassing);
}

TEST_P(RepairTest, SoundFileNamedForAnotherServerIsNotSignedAnew) {
  // A short-form tail names no server.
  if (form == Form::kShort) return;
  builder.AddSections(2);
  Write();
  ZaFileInfo named = *ParseDatPath(path);
  named.chdef.serverId += 1;
  const std::string renamed = *ZaBuildFilePath(folder.Path(), named);
  std::filesystem::rename(path, renamed);
  path = renamed;

  const VerifyResult found = Verify(VerifyMode::kTail);
  EXPECT_TRUE(found.WasRead());
  EXPECT_FALSE(found.IsSound());
  EXPECT_EQ(found.otherOwner, SampleIdentity().targetServerId);
  FileIdentity identity = SampleIdentity();
  identity.targetServerId = named.chdef.serverId;
  // Even an identity that agrees with the new name is refused, because the sound tail still names
  // the other server. The header and tail must stay byte for byte as they were.
  EXPECT_EQ(verifier.Repair(path, ChecksumMethod::kMd5, identity).failure, VerifyFailure::kMisuse);
  EXPECT_EQ(Bytes(0, 512), builder.Header());
  EXPECT_EQ(Bytes(kStorageFileSize - builder.Tail().size(), builder.Tail().size()), builder.Tail());
}

TEST_P(RepairTest, BadArgumentIsNeverTakenForALostFile) {
  builder.AddSection();
  Crash();
  const FileIdentity id = SampleIdentity();
  int32_t kept = -1;
  const auto repair = [&](uint32_t method, uint64_t target, const uint8_t* hostInfo, int32_t size,
                          int32_t* out) {
    return verifier.VerifyAndRepair(HostPath().c_str(), method, id.hostServerId, target,
                                    id.target.info.data(), 144, id.target.identity.data(), 64,
                                    hostInfo, size, id.host.identity.data(), 64, out);
  };
  const uint8_t* hostInfo = id.host.info.data();
  // In turn: an unknown method, a null block, a size one byte short of 144 and no place for the
  // result.
  EXPECT_EQ(repair(4, 7, hostInfo, 144, &kept), 0);
  EXPECT_EQ(repair(1, 7, nullptr, 144, &kept), 0);
  EXPECT_EQ(repair(1, 7, hostInfo, 143, &kept), 0);
  EXPECT_EQ(repair(1, 7, hostInfo, 144, nullptr), 0);
  EXPECT_TRUE(IsAsRecorded(0, 512));
  // A short name names no server, so any will do.
  EXPECT_EQ(repair(1, 8, hostInfo, 144, &kept), form == Form::kShort);

  // The short form was already repaired by the call above, so for it this also shows that a
  // repaired file can be repaired again.
  EXPECT_EQ(repair(1, 7, hostInfo, 144, &kept), 1);
  EXPECT_EQ(kept, 1);
  ASSERT_TRUE(Verify(VerifyMode::kTail).IsSound());
  EXPECT_EQ(verifier.Identity()->host, form == Form::kLong ? id.host : id.target);
}

}  // namespace
}  // namespace fv::test
