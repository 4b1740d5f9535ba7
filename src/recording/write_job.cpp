/*
 * Carries out one message of the file writer on its dat. A section piece is written at the
 * message's offset, and an index block is then flushed and its section posted to the index. A
 * closing message fills the gap, writes tail and header, closes the file and tells the listeners.
 * File operations other than the close go through FileStep, which reports failures and slow steps,
 * and a false result from Run means that the message was not completed. In skip mode section bytes
 * and padding are only seeked over, while tail and header are still written.
 */
#include "recording/write_job.h"

#include <algorithm>
#include <array>

#include "format/file_name.h"
#include "foundation/copy.h"
#include "foundation/io_counter.h"
#include "host/parameters.h"
#include "recording/iblock.h"
#include "recording/reports.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr int32_t kSkipModeFlag = 1 << 0;

// Files are written in aligned pieces of this size.
constexpr uint32_t kGranule = 64 * kKiB;
constexpr std::array<uint8_t, 4 * kKiB> kZeroBlock{};

void ReportDat(CZaNotify& hub, const ReportSite& site, const ZaFileInfo& dat) {
  hub.Notify(site, "[Error]: %s, %" PRIu64, ToString(dat.chdef).c_str(), dat.seq);
}

NotifyKind KindOf(HandOver refusal) {
  return refusal == HandOver::kQueueFull ? NotifyKind::kWarning : NotifyKind::kReport;
}

}  // namespace

WriteJob::WriteJob(const RecordingServices& services, const Listeners& listeners, WriteMsg& msg)
    : m_services(services),
      m_listeners(listeners),
      m_msg(msg),
      m_dat(*msg.dat),
      m_skipMode((services.parameters.FileWriterFlags & kSkipModeFlag) != 0),
      m_latencyCriterionMs(static_cast<uint32_t>(services.parameters.FileWriterLatencyCriterion)) {
  FV_CHECK(m_dat.file != nullptr);
}

// Runs one operation with the location marked busy. `line` names the step in the failure report
// and in the report of a slow step alike.
template <class Operation>
bool WriteJob::FileStep(Operation operation, uint32_t line) {
  _ZaFile& file = *m_dat.file;
  const int32_t location = m_dat.info.locationID;
  const auto busy = m_services.hub.MarkBusy(BusySlot::kDatWrite, location);
  if (!operation(file)) {
    m_services.hub.Notify(BlameFile({kFileWriterSource, line}, file.m_error_code, location),
                          "%u 0x%X", file.m_error_code, Code(file.m_os_error_code));
    return false;
  }
  Checkpoint(line);
  return true;
}

// The byte counts that the steps gathered reach the counter only when the whole message has
// succeeded.
bool WriteJob::Run() {
  if (!(m_msg.type == WriteMsg::Type::kClose ? CompleteDat() : WriteSectionPiece())) return false;
  m_msg.payload.reset();
  m_listeners.counter.AddRead(m_dataBytes);
  m_listeners.counter.AddWrite(m_otherBytes);
  Checkpoint();
  return true;
}

bool WriteJob::WriteSectionPiece() {
  FV_CHECK(m_msg.payload != nullptr);
  m_otherBytes = m_msg.payload->Size();
  m_dataBytes = m_msg.iblock ? m_msg.iblock->data.Size() : 0;
  // Strictly less: a piece may not even end exactly at the end of the file.
  FV_CHECK(m_msg.offset + m_otherBytes + m_dataBytes < kStorageFileSize);

  if (!Seek(m_msg.offset) || !WriteOrSkip(*m_msg.payload)) return false;
  // The data follows the payload directly, from where the handle now stands, so no second seek is
  // needed.
  if (m_msg.iblock) {
    if (!WriteOrSkip(m_msg.iblock->data)) return false;
    m_msg.iblock.reset();
    Checkpoint();
  }
  return m_msg.type != WriteMsg::Type::kIndexBlock || HandOverSection();
}

bool WriteJob::HandOverSection() {
  // Queries read the file as soon as the index knows the section.
  if (!FileStep(ZaFileFlush)) return false;
  // An index block that carries no section is flushed but not posted.
  if (!m_msg.section) return true;
  const HandOver result = m_listeners.index.PostSection(std::move(*m_msg.section));
  if (result != HandOver::kAccepted) {
    m_services.hub.Notify(Here(kFileWriterSource, KindOf(result)));
    return false;
  }
  Checkpoint();
  return true;
}

bool WriteJob::CompleteDat() {
  // Without an ending there is no tail or header to write, and the file is left untouched.
  if (!m_msg.ending) return true;
  const ByteView tail = m_msg.ending->tail;
  const ByteView header = AsBytes(m_msg.ending->header);
  FV_CHECK(RangeFits(m_msg.offset, tail.size(), kStorageFileSize));
  // The tail ends exactly at the end of the file. With 1 MiB of tail and an offset 3 MiB before
  // that end, the padding is 2 MiB. The check above keeps the subtraction from going below zero.
  const auto padding = static_cast<uint32_t>(kStorageFileSize - tail.size() - m_msg.offset);
  m_otherBytes = tail.size() + header.size();

  // The header goes last: a dat whose header is still zero is known to be unfinished.
  const bool closed = Seek(m_msg.offset) && WritePadding(padding) &&
                      FileStep([&](_ZaFile& file) { return ZaFileWrite(file, tail); }) && Seek(0) &&
                      FileStep([&](_ZaFile& file) { return ZaFileWrite(file, header); }) &&
                      CloseFile();
  if (!closed) return false;
  if (m_services.parameters.ConstellationMode()) HandOverDat();
  AnnounceDat();
  Checkpoint();
  return true;
}

// Leaves the handle where the tail begins, whichever branch is taken, since the tail is written
// without another seek.
bool WriteJob::WritePadding(uint32_t length) {
  if (m_skipMode) {
    Skip(length);
    m_otherBytes += length;
    return true;
  }
  // Beyond two granules the first and the last one to fill cannot overlap.
  if (length <= 2 * kGranule) return WriteZeros(length);

  // Nobody reads the gap: only the granules that it shares with its neighbours are filled.
  const uint32_t end = m_msg.offset + length;
  // For a gap of 300 KiB at 100 KiB, the end is 400 KiB and the last granule starts at 384 KiB.
  // Zeros go to 100-128 KiB and 384-400 KiB, and the 256 KiB between are left alone. The `end - 1`
  // makes a gap that ends on a boundary fill its whole last granule instead of nothing.
  const auto lastGranule = static_cast<uint32_t>(RoundDown(end - 1, kGranule));
  return WriteZeros(kGranule - m_msg.offset % kGranule) && Seek(lastGranule) &&
         WriteZeros(end - lastGranule);
}

// Writes in pieces of at most 4 KiB, so 10 KiB take 4, 4 and 2. A length of zero writes nothing
// and succeeds.
bool WriteJob::WriteZeros(uint32_t length) {
  m_otherBytes += length;
  while (length > 0) {
    const ByteView piece = ByteView(kZeroBlock).first(std::min<size_t>(length, kZeroBlock.size()));
    if (!FileStep([&](_ZaFile& file) { return ZaFileWrite(file, piece); })) return false;
    length -= static_cast<uint32_t>(piece.size());
  }
  return true;
}

bool WriteJob::CloseFile() {
  const int32_t location = m_dat.info.locationID;
  const auto busy = m_services.hub.MarkBusy(BusySlot::kDatWrite, location);
  // The close takes the handle away, so FileStep, which reads the error from the file, cannot be
  // used; the outcome carries the error code instead.
  const FileOutcome outcome = ZaFileClose(std::move(m_dat.file));
  if (!outcome) {
    m_services.hub.Notify(BlameFile(Here(kFileWriterSource), outcome.errorCode, location));
    return false;
  }
  Checkpoint();
  return true;
}

// The recording is safe by now, so neither failure stops the writer.
void WriteJob::HandOverDat() {
  // The move comes before the post, because the back end expects the dat in its upload folder. A
  // failed move is reported and the dat is posted all the same.
  if (!m_services.recycle.MoveDatFile(m_dat.info, m_listeners.backEnd.UploadFolder())) {
    ReportDat(m_services.hub, Here(kFileWriterSource), m_dat.info);
  }
  Checkpoint();
  const HandOver result = m_listeners.backEnd.PostFinishedFile(m_dat.info);
  if (result != HandOver::kAccepted) {
    ReportDat(m_services.hub, Here(kFileWriterSource, KindOf(result)), m_dat.info);
  }
  Checkpoint();
}

// If the location is not found or no path can be built, the notice is dropped without a report,
// and the message still succeeds.
void WriteJob::AnnounceDat() {
  const auto location = m_services.hub.FindLocation(m_dat.info.locationID);
  if (!location) return;
  if (auto path = ZaBuildFilePath(RootPath(location->location), m_dat.info)) {
    m_services.hub.PostFileNotice(m_dat.info, std::move(*path));
  }
}

bool WriteJob::Seek(uint32_t offset) {
  return FileStep([&](_ZaFile& file) { return ZaFileSeek(file, SeekOrigin::kBegin, offset); });
}

// Skipping moves the handle just as far as writing would, so whatever follows in the message lands
// at the same offset in both modes.
bool WriteJob::WriteOrSkip(const CZaBuf& bytes) {
  if (!m_skipMode) return FileStep([&](_ZaFile& file) { return ZaBufWriteAll(file, bytes); });
  Skip(bytes.Size());
  return true;
}

// A failure is reported and costs nothing, since nothing was to be written.
void WriteJob::Skip(uint64_t length) {
  const auto distance = static_cast<int64_t>(length);
  FileStep([&](_ZaFile& file) { return ZaFileSeek(file, SeekOrigin::kCurrent, distance); });
}

// A criterion of 0 turns the reports off. The limit itself counts as slow: with a criterion of
// 500, a step of 499 ms is silent and one of 500 ms is reported.
void WriteJob::Checkpoint(uint32_t line) {
  if (m_latencyCriterionMs == 0) return;
  const uint32_t elapsedMs = m_step.LapMs();
  if (elapsedMs < m_latencyCriterionMs) return;
  m_services.hub.Notify({kFileWriterSource, line, NotifyKind::kSlowWrite}, "msg(%u) %u",
                        static_cast<uint32_t>(m_msg.type), elapsedMs);
}

}  // namespace fv
