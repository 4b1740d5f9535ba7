/*
 * Walks the sections of a dat image from the front, and works out each section's tail item from
 * the section's own bytes. ExamineSection fills m_current, and NextSection accepts it and moves
 * on. CollectFrames holds the walk against an existing tail and writes nothing; Repair keeps the
 * sound sections, salvages what it can of the one where the walk stops, and writes a new header
 * and tail. Both begin where the constructor has set the position, so an object serves for one
 * walk.
 */
#include "verify/dat_image.h"

#include "format/dat_checks.h"
#include "format/dat_tail.h"
#include "format/file_info.h"
#include "format/record_bytes.h"
#include "verify/dat_file.h"
#include "verify/section_salvage.h"
#include "verify/section_view.h"
#include "verify/tail_reader.h"
#include "verify/test_data_checks.h"

namespace fv {
namespace {

CameraName Terminated(const CameraName& name) { return MakeCameraName({name.data(), name.size()}); }

}  // namespace

DatImage::DatImage(MutableByteView image, const ZaFileInfo& dat)
    : m_image(image), m_dat(dat), m_form(FormOf(dat)) {
  m_current.record_pos = kFirstSectionPos;
}

std::optional<Findings> DatImage::CollectFrames(const DatTail& tail) {
  Findings findings{.status = tail.summary.core.file_status, .dataIntact = true};
  for (const FILE_TAIL_ITEM& listed : tail.items) {
    // The walk has to agree with the tail item by item; one section that falls short or differs
    // voids all findings.
    if (ExamineSection() != Reached::kTrailer || !CompareTailItem(listed)) return std::nullopt;
    const SectionView section(m_image, m_current);
    if (!section.RecordDigestMatches()) return std::nullopt;
    // Damaged data does not end the walk, but one such section clears the flag for the whole dat.
    findings.dataIntact = findings.dataIntact && section.SectionDigestMatches();
    findings.Add(section.Trailer());
    NextSection();
  }
  // Comes after the walk, because the name it compares with is taken from the first section.
  if (!CheckSummary(tail.summary.core)) return std::nullopt;
  return findings;
}

std::optional<int32_t> DatImage::Repair(DatFile& file, ChecksumMethod salvageMethod,
                                        const FileIdentity& identity) {
  Reached reached = ExamineSection();
  while (reached == Reached::kTrailer) {
    const SectionView section(m_image, m_current);
    // Leaving the loop here keeps `reached` at kTrailer, so a complete section with a wrong digest
    // is salvaged below and signed anew.
    if (!section.RecordDigestMatches() || !section.SectionDigestMatches()) break;
    NextSection();
    reached = ExamineSection();
  }
  // With two sound sections and a third whose trailer is damaged, the third is salvaged and the
  // result is 3. If the third has no usable record, nothing is salvaged and the result is 2.
  if (reached != Reached::kNothing && !SalvageSection(file, reached, salvageMethod)) {
    return std::nullopt;
  }
  // Without any section the file stays untouched and the result is 0; an empty result means that
  // writing failed.
  if (!m_accepted.empty() && !WriteHeaderAndTail(file, identity)) return std::nullopt;
  return static_cast<int32_t>(m_accepted.size());
}

DatImage::Reached DatImage::ExamineSection() {
  if (!CheckSectionHead()) return Reached::kNothing;
  IBlockRun run;
  const bool endsInMarker = ParseFrames(run);
  // Sets the positions of the index block and the trailer, so it has to come before the checks
  // that read them.
  if (!PlaceIBlocks(run)) return Reached::kNothing;
  // Without the end marker, the positions tell where an index block can be built, not where one is
  // to be found.
  if (!endsInMarker || !CheckFrameIndex()) return Reached::kIBlocks;
  return CheckTrailer() ? Reached::kTrailer : Reached::kIndexBlock;
}

bool DatImage::CheckSectionHead() {
  if (!Fits(m_current.record_pos, sizeof(SectionRecord))) return false;
  const auto record = LoadRecord<SectionRecord>(m_image, m_current.record_pos);
  const SectionDescription& section = record.section;
  const bool isFirst = m_accepted.empty();
  if (!SectionRecordCheck(record, m_form, m_dat, /*wholeTime=*/isFirst)) return false;
  // The first section sets the camera name for the dat. Later ones must bear the same name and may
  // not start before their predecessor, though an equal start clock passes.
  if (isFirst) {
    m_cameraName = record.camera_name;
  } else if (section.start_clock < m_accepted.back().start_clock ||
             record.camera_name != m_cameraName) {
    return false;
  }
  // Replaces the whole item, so that no count or position of the section before is left in it;
  // only record_pos is carried over.
  m_current = {.extended = m_form,
               .codec = section.codec,
               .flags = section.flags,
               .status = section.status,
               .dat_seq = section.dat_seq,
               .start_clock = section.start_clock,
               .deviceId = section.deviceId,
               .streamId = section.streamId,
               .channelWord = section.channelWord,
               .cameraNameChanged = isFirst,
               .record_pos = m_current.record_pos};
  return true;
}

// Follows the I-block headers, and tells whether they lead to the end marker. When they do not, the
// run leaves out the last I-block: only the header behind it would prove that its data is complete.
// Test packets are that proof themselves, so a test section keeps every I-block that passed.
bool DatImage::ParseFrames(IBlockRun& run) const {
  const uint32_t headerSize = IBlockHeaderSize(m_form);
  IBlockRun beforeLast;
  uint32_t latestOffsetMs = 0;
  std::optional<_ZATIME> lastPacketTime;
  for (uint64_t pos = m_current.record_pos + sizeof(SectionRecord); Fits(pos, headerSize);) {
    const auto header = LoadRecord<IBlockHeader>(m_image, pos, headerSize);
    if (IsEmptyIBlockHeader(header, m_form)) return true;
    pos += headerSize;
    // The first offset must be 0, and later ones may repeat but not fall: 0, 40, 40, 80 passes,
    // while 0, 40, 20 stops at the third header.
    const bool inOrder =
        run.iblocks == 0 ? header.offsetMs == 0 : header.offsetMs >= latestOffsetMs;
    if (!inOrder || !IsIBlockSound(header, pos, lastPacketTime)) break;
    // Stays one I-block behind `run`. If three passed and the fourth header is broken, this holds
    // two, and those are what is kept. If only one passed it is empty, and the section counts as
    // nothing.
    beforeLast = run;
    run = {run.iblocks + 1, run.frames + header.frameCount, run.dataBytes + header.dataSize};
    latestOffsetMs = header.offsetMs;
    pos += header.dataSize;
  }
  if (!IsTestCodec(m_current.codec)) run = beforeLast;
  return false;
}

bool DatImage::IsIBlockSound(const IBlockHeader& header, uint64_t dataPos,
                             std::optional<_ZATIME>& lastPacketTime) const {
  const uint32_t payloadSize = m_form == Form::kLong ? header.headerWord : header.dataSize;
  // The order matters: the data must be known to fit before the test check takes a subspan of it.
  return payloadSize != 0 && payloadSize % kDatAlignment == 0 &&
         header.dataSize % kDatAlignment == 0 && Fits(dataPos, header.dataSize) &&
         IBlockHeaderMatches(header, m_form, header.offsetMs, header.dataSize, payloadSize,
                             m_dat.seq) &&
         (!IsTestCodec(m_current.codec) ||
          CheckTestIBlock(m_image.subspan(dataPos, header.dataSize), header.frameCount,
                          lastPacketTime));
}

// Lays the section out around the run, if there is one and the whole section fits.
bool DatImage::PlaceIBlocks(const IBlockRun& run) {
  // The room must do for the complete section, with index block and trailer, and not just for the
  // I-blocks found, because a salvage writes those parts too.
  if (run.iblocks == 0 ||
      !Fits(m_current.record_pos, SectionSize(m_form, run.dataBytes, run.iblocks, run.frames))) {
    return false;
  }
  m_current.iblock_count = static_cast<int32_t>(run.iblocks);
  m_current.frame_count = static_cast<int32_t>(run.frames);
  PlaceSection(m_current, static_cast<uint32_t>(run.dataBytes));
  return true;
}

bool DatImage::CheckFrameIndex() {
  const SectionView section(m_image, m_current);
  if (!section.CheckIndexBlock() || !section.CheckIBlocks()) return false;
  // Taken from the index block only after that has passed, and before the trailer is compared with
  // the item.
  m_current.duration = static_cast<uint32_t>(section.DurationMs());
  return true;
}

bool DatImage::CheckTrailer() const {
  const auto trailer = LoadRecord<SectionTrailer>(m_image, m_current.trailer_pos);
  return SectionTrailerMatches(trailer, m_current) &&
         trailer.section.channelWord == m_current.channelWord &&
         trailer.camera_name == m_cameraName;
}

bool DatImage::CompareTailItem(FILE_TAIL_ITEM listed) const {
  // The section itself does not record this flag.
  listed.cameraNameChanged = m_current.cameraNameChanged;
  return listed == m_current;
}

bool DatImage::CheckSummary(const TailSummary& summary) const {
  // A repair terminates the name where the sections' is damaged.
  return summary.camera_name == m_cameraName || summary.camera_name == Terminated(m_cameraName);
}

// The next section is expected right behind the trailer of this one.
void DatImage::NextSection() {
  m_accepted.push_back(m_current);
  m_current.record_pos = m_current.trailer_pos + sizeof(SectionTrailer);
}

bool DatImage::SalvageSection(DatFile& file, Reached reached, ChecksumMethod method) {
  // An index block that has passed its checks is kept. A rebuilt one has to be in place before the
  // section is signed.
  if (reached == Reached::kIBlocks) RebuildIndexBlock(m_image, m_current);
  SignAsRepaired(m_image, m_current, method);
  // Saved because NextSection moves record_pos to the section's end; the difference is then the
  // size to write. From 4096 to 9000 that makes 4904 bytes.
  const uint32_t begin = m_current.record_pos;
  NextSection();
  // Flushed before WriteHeaderAndTail writes a tail that lists this section.
  return file.Write(begin, m_image.subspan(begin, m_current.record_pos - begin)) && file.Flush();
}

bool DatImage::WriteHeaderAndTail(DatFile& file, const FileIdentity& identity) const {
  const DatHeader header = BuildDatHeader(m_form, m_accepted);
  const auto tail =
      BuildTail(m_form, m_accepted, Terminated(m_cameraName), identity, kStatusRepaired);
  // The tail is placed so that it ends exactly at kStorageFileSize, whatever its length. Closing
  // is part of the success, since a failed write may show only then.
  return file.Write(0, AsBytes(header)) && file.Write(kStorageFileSize - tail.size(), tail) &&
         file.Close();
}

bool DatImage::Fits(uint64_t pos, uint64_t size) const {
  // Compared as signed numbers: a room of -16 refuses any size, where an unsigned comparison would
  // take it for a huge one.
  return static_cast<int64_t>(size) <=
         SectionRoom(m_form, std::ssize(m_accepted), static_cast<int64_t>(pos));
}

}  // namespace fv
