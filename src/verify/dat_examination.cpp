/*
 * Checks an open dat to the depth that the mode asks for, and returns its tail with the findings.
 * The tail is the base of the section checks, since its items tell where each section lies; the
 * bytes go into the image at their own file positions, where the section views look for them. The
 * steps of a mode run in order and share the image and the result so far, and the first that fails
 * ends the examination without a result.
 */
#include "verify/dat_examination.h"

#include <algorithm>

#include "format/dat_checks.h"
#include "format/record_bytes.h"
#include "verify/dat_image.h"
#include "verify/section_view.h"
#include "verify/test_data_checks.h"

namespace fv {
namespace {

// Each step leaves what it has learnt in `m_sound`, for the next to build on.
class Examination {
 public:
  Examination(DatFile& file, const ZaFileInfo& dat, MutableByteView image)
      : m_file(file), m_dat(dat), m_image(image) {}

  bool Run(VerifyMode mode) {
    switch (mode) {
      case VerifyMode::kTail:
        return ReadTail();
      case VerifyMode::kSections:
        return LoadSections();
      case VerifyMode::kFrames:
        // The frame checks look at the I-blocks themselves, which LoadSections alone does not
        // fetch, so the whole file has to be in the image first.
        return ReadWholeFile() && LoadSections() && CheckFrames();
      // The second LoadSections is needed because reading the whole file has replaced the bytes
      // that the first one checked. It starts from fresh findings, so no section is counted twice.
      case VerifyMode::kDigests:
        // A file that the cheap checks refuse is not worth reading whole.
        return LoadSections() && ReadWholeFile() && LoadSections() && CheckDigests();
      case VerifyMode::kWholeImage:
        return ReadWholeFile() && ReadTail() && WalkAllFrames();
    }
    return false;
  }

  SoundDat TakeResult() { return std::move(m_sound); }

 private:
  bool ReadWholeFile() {
    // Once this is set, Fetch and ReadTail work on the image and no longer on the file, so the
    // later steps all judge the same bytes.
    m_holdsWholeFile = m_file.Read(0, m_image);
    return m_holdsWholeFile;
  }

  // Makes sure that the image holds the range.
  bool Fetch(uint64_t pos, uint64_t size) {
    return m_holdsWholeFile || m_file.Read(pos, Slice(m_image, pos, size));
  }

  bool ReadTail() {
    auto tail = LoadTail(m_dat, [this](uint64_t pos, MutableByteView out) {
      if (!m_holdsWholeFile) return m_file.Read(pos, out);
      std::ranges::copy(Slice(m_image, pos, out.size()), out.begin());
      return true;
    });
    if (!tail) return false;
    // Replaces the findings as a whole, which lets LoadSections run more than once.
    m_sound.findings = {.status = tail->summary.core.file_status};
    m_sound.tail = std::move(*tail);
    return true;
  }

  bool LoadSections() {
    return ReadTail() &&
           AllSections([this](const SectionView& section) { return LoadSection(section); });
  }

  bool LoadSection(const SectionView& section) {
    const FILE_TAIL_ITEM& item = section.Item();
    // The second fetch runs from the index block through the end of the trailer. With
    // iblock_info_pos 5000 and trailer_pos 5600 it takes 600 bytes and the trailer. The order in
    // the condition matters: each fetch brings in what the checks behind it read.
    const uint64_t endPos = item.trailer_pos + sizeof(SectionTrailer);
    const bool isSound =
        Fetch(item.record_pos, sizeof(SectionRecord)) &&
        SectionRecordMatches(section.Record(), item) &&
        Fetch(item.iblock_info_pos, endPos - item.iblock_info_pos) && section.CheckIndexBlock() &&
        SectionTrailerMatches(section.Trailer(), item) && item.status <= kMaxStatus;
    if (isSound) m_sound.findings.Add(section.Trailer());
    return isSound;
  }

  bool CheckFrames() const {
    if (!AllSections([](const SectionView& section) { return section.CheckIBlocks(); })) {
      return false;
    }
    const auto& items = m_sound.tail.items;
    return !IsTestCodec(items.front().codec) ||
           (CheckTestPacketCounts(m_image, items) && CheckTestSections(m_image, items));
  }

  bool CheckDigests() {
    // The two digests weigh differently. A record digest that does not match refuses the dat,
    // while a section digest that does not match only clears dataIntact, and the dat still passes.
    if (!AllSections([](const SectionView& section) { return section.RecordDigestMatches(); })) {
      return false;
    }
    m_sound.findings.dataIntact =
        AllSections([](const SectionView& section) { return section.SectionDigestMatches(); });
    return true;
  }

  bool WalkAllFrames() {
    const auto findings = DatImage(m_image, m_dat).CollectFrames(m_sound.tail);
    // The walk counts for itself, so its findings take the place of those that ReadTail began.
    if (findings) m_sound.findings = *findings;
    return findings.has_value();
  }

  bool AllSections(const std::function<bool(const SectionView&)>& passes) const {
    return std::ranges::all_of(m_sound.tail.items, [&](const FILE_TAIL_ITEM& item) {
      return passes({m_image, item});
    });
  }

  DatFile& m_file;
  const ZaFileInfo& m_dat;
  MutableByteView m_image;
  bool m_holdsWholeFile = false;
  SoundDat m_sound;
};

}  // namespace

std::optional<SoundDat> ExamineDat(DatFile& file, const ZaFileInfo& dat, VerifyMode mode,
                                   MutableByteView image) {
  Examination examination(file, dat, image);
  if (!examination.Run(mode)) return std::nullopt;
  return examination.TakeResult();
}

}  // namespace fv
