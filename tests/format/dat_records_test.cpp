/*
 * Tests the records inside a dat from two sides: the builders must give the same bytes as
 * DatBuilder, and the checks must accept sound records and refuse changed ones. The fixture builds
 * a dat of sixteen sections, and its tests run once for the short and once for the long form.
 * Tests with a table of cases load a fresh sound record for each case and apply one change to it,
 * so that a failure points at a single rule. The last two tests need no dat and cover camera names
 * and the accessors of a frame header.
 */
#include <gmock/gmock.h>

#include <functional>

#include "format/dat_checks.h"
#include "format/dat_tail.h"
#include "format/record_bytes.h"
#include "framevault/frames.h"
#include "support/dat_builder.h"

namespace fv::test {
namespace {

using testing::ElementsAreArray;

// The members are initialised in the order of their declaration, which matters here: dat needs
// form, and builder needs dat. The sections are added in the constructor's body, when all of them
// exist.
class DatRecordsTest : public testing::TestWithParam<Form> {
 protected:
  DatRecordsTest() { builder.AddSections(16, {.channelWord = 9}); }

  const Form form = GetParam();
  const ZaFileInfo dat = SampleDat(form);
  const CameraName camera = MakeCameraName("front door");
  DatBuilder builder{dat};
};

INSTANTIATE_TEST_SUITE_P(Forms, DatRecordsTest, testing::Values(Form::kShort, Form::kLong));

TEST_P(DatRecordsTest, BuildersProduceTheBytesOfTheIndependentFixture) {
  EXPECT_EQ(BuildTail(form, builder.Items(), camera, SampleIdentity(), kStatusSound),
            builder.Tail());
  EXPECT_THAT(builder.Header(), ElementsAreArray(AsBytes(BuildDatHeader(form, builder.Items()))));

  const ByteView body = builder.Body();
  const FILE_TAIL_ITEM& item = builder.Items()[1];
  const SectionRecord record = SectionRecordInit(item, camera);
  SectionTrailer trailer = SectionTrailerInit(item, camera, ChecksumMethod::kMd5);
  // The section digest is taken from the fixture's own bytes, so the comparison below is about the
  // other fields. It must be in place before RecordDigest is called, which gets the trailer as
  // input.
  trailer.sectionDigest = LoadRecord<Digest>(body, item.trailer_pos + 320);
  if (form == Form::kLong) trailer.recordDigest = RecordDigest(record, trailer);
  EXPECT_TRUE(std::ranges::equal(AsBytes(record), body.subspan(item.record_pos, 320)));
  EXPECT_TRUE(std::ranges::equal(AsBytes(trailer), body.subspan(item.trailer_pos, 352)));

  FILE_TAIL_ITEM placed = item;
  // The record position is kept, as the start from which PlaceSection works out the three cleared
  // ones. The data size must be that of the fixture's section, or the positions after the data
  // would shift.
  placed.iblock_pos = placed.iblock_info_pos = placed.trailer_pos = 0;
  PlaceSection(placed, /*dataBytes=*/12 * 144);
  EXPECT_EQ(placed, item);
}

TEST_P(DatRecordsTest, TailItemIsRefusedWithItsReason) {
  using Item = FILE_TAIL_ITEM;
  using enum SectionFault;
  // The case with 1 << 28 more frames works because entries whose size is a multiple of 16 bytes
  // then add a multiple of 2^32, which a 32-bit sum drops.
  const std::pair<std::function<void(Item&)>, SectionFault> cases[] = {
      {[](Item&) {}, kNone},
      {[](Item& item) { item.codec = FourCc("ABCD"); }, kMalformed},
      {[](Item& item) { item.cameraNameChanged = 2; }, kMalformed},
      {[](Item& item) { item.frame_count = -1; }, kMalformed},
      {[](Item& item) { item.start_clock.wHour = 99; }, kMalformed},
      {[](Item& item) { ++item.deviceId; }, kOtherFile},
      {[](Item& item) { item.record_pos += 8; }, kMisaligned},
      {[](Item& item) { item.iblock_pos += 16; }, kRecordSize},
      {[](Item& item) { item.trailer_pos -= 16; }, kIndexBlockSize},
      // Summed in 32 bits, this count would give the right size.
      {[](Item& item) { item.frame_count += 1 << 28; }, kIndexBlockSize},
      {[](Item& item) {
         // Both positions move by the same amount, so the distance between them still fits the
         // frame count. What gives the item away is that they lie beyond the end of a storage
         // file.
         item.iblock_info_pos += kStorageFileSize;
         item.trailer_pos += kStorageFileSize;
       },
       kMalformed}};
  for (const auto& [change, expected] : cases) {
    Item item = builder.Items()[0];
    change(item);
    // Starts out as a fault, so the sound item passes only if the check itself writes kNone.
    SectionFault reason = kOtherFile;
    EXPECT_EQ(IsSectionInfoValid(item, form, dat.seq, dat.chdef, &reason), expected == kNone);
    EXPECT_EQ(reason, expected);
  }
}

TEST_P(DatRecordsTest, HeaderEntriesMustBeCountedAndInOrder) {
  // Times may repeat but not go back: an offset of 0 is accepted in entry 1, but in entry 2 it
  // falls behind entry 1. Index block positions must really grow, so a repeated one is refused.
  // The counts 16 and 14 lie on either side of the right one, and both fail.
  const std::pair<std::function<void(DatHeader&)>, bool> cases[] = {
      {[](DatHeader&) {}, true},
      {[](DatHeader& header) { header.entries[1].offsetMs = 0; }, true},
      {[](DatHeader& header) { header = {}; }, false},
      {[](DatHeader& header) { header.entryCount = 16; }, false},
      {[](DatHeader& header) { header.entryCount = 14; }, false},
      {[](DatHeader& header) { header.entryCount = -1; }, false},
      {[](DatHeader& header) { header.entries[2].offsetMs = 0; }, false},
      {[](DatHeader& header) { header.entries[1].iblock_pos = header.entries[0].iblock_pos; },
       false}};
  for (const auto& [change, expected] : cases) {
    auto header = LoadRecord<DatHeader>(builder.Header(), 0);
    change(header);
    EXPECT_EQ(DatHeaderCheck(header, form), expected);
  }
}

TEST_P(DatRecordsTest, RecordMustStartOnTheDayOfItsDat) {
  // One record is changed step by step here, so each expectation builds on the changes before it.
  SectionRecord record = SectionRecordInit(builder.Items()[0], camera);
  EXPECT_TRUE(SectionRecordCheck(record, form, dat, /*wholeTime=*/true));
  // Hour 23 is on the right day but is not the time of the dat. It therefore fails when the whole
  // time is compared and passes when just the day is.
  record.section.start_clock.wHour = 23;
  EXPECT_FALSE(SectionRecordCheck(record, form, dat, /*wholeTime=*/true));
  EXPECT_TRUE(SectionRecordCheck(record, form, dat, /*wholeTime=*/false));
  // An impossible hour is refused even when the time of day is not compared.
  record.section.start_clock.wHour = 99;
  EXPECT_FALSE(SectionRecordCheck(record, form, dat, /*wholeTime=*/false));
  record.section.start_clock = {2017, 2, 18, 0, 0, 0, 0};
  EXPECT_FALSE(SectionRecordCheck(record, form, dat, /*wholeTime=*/false));
}

TEST(CameraNameTest, IsAlwaysTerminatedAndPadded) {
  // Of 200 characters 143 are kept, followed by the terminator.
  EXPECT_EQ(std::string(MakeCameraName(std::string(200, 'x')).data()), std::string(143, 'x'));
  // The length is given because a plain literal would end at its zero byte. Nothing behind that
  // byte may be kept, or the two names would differ when compared as a whole.
  EXPECT_EQ(MakeCameraName(std::string_view("ab\0cd", 5)), MakeCameraName("ab"));
}

TEST(FrameDetailTest, AccessorsReadTheStoredHeaderAtAnyAddress) {
  // The single byte in front moves a frame with byte alignment to an odd address, where a plain
  // wide read would be misaligned.
  struct {
    uint8_t misaligner;
    _FV_FrameDetail frame;
  } holder{};
  // Each byte holds its own offset, so a value read back shows where it came from.
  for (uint8_t i = 0; i < 32; ++i) holder.frame.header[i] = i;
  const _FV_FrameDetail& frame = holder.frame;
  // The flags come back as the stored byte and not as a bool: is_key_frame gives 2, not 1.
  EXPECT_THAT((std::array{frame.version_a(), frame.version_b(), frame.is_key_frame(),
                          frame.is_audio(), frame.immer_vision(), frame.is_flipped(),
                          frame.immer_vision_sdk_id(), frame.reserve0_d()}),
              testing::ElementsAre(0, 1, 2, 3, 20, 21, 22, 23));
  // Bytes 4 to 7 with the lowest first, so the number is little-endian.
  EXPECT_EQ(frame.packet_size(), 0x07060504u);
  EXPECT_EQ(frame.audio_packet_type(), 0x0B0A0908u);
  EXPECT_EQ(frame.packet_time(), 0x131211100F0E0D0Cu);
  EXPECT_EQ(frame.codec_value(), 0x1F1E1D1C1B1A1918u);
}

}  // namespace
}  // namespace fv::test
