#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "format/dat_records.h"
#include "foundation/sorted_table.h"
#include "foundation/thread.h"
#include "recording/recording_services.h"
#include "recording/sec_file_pool.h"

namespace fv {

class CFileWriter;
struct DatEnding;

// What the tail of a dat will say once it has been written.
struct OpenDatInfo {
  ServerBlocks server;  // of the channel
  CameraName cameraName{};
};

// Owns the dats that are being recorded into. It chooses the dat of each new section, and has
// the file writer close those that are finished: when it opens another, else from its thread.
// Thread-safe.
class CFileCtrl {
 public:
  CFileCtrl(const RecordingServices& services, CFileWriter& writer);

  // False when the thread runs already.
  [[nodiscard]] bool Start();
  // Queues the close of every dat first; the writer must still be running.
  void Stop();

  // The dat for a section that begins with this I-block, with that section now pending in it: the
  // channel's open dat if it can take the section, else a new one. Null after a report.
  [[nodiscard]] SecFilePtr GetSecFileForSection(const SectionCreationInfo& first);

  // Whether the channel may take a section that begins with this I-block. False, and the channel
  // is to drop its frames, while its last request for a new dat was refused and this one is too.
  [[nodiscard]] bool HasDatFor(const SectionCreationInfo& first);

  // The channel's open dats take no more sections, and are closed once none is pending.
  void RequestClose(const ChannelKey& channel);

  // The sequence number of the channel's oldest dat that is still open.
  std::optional<uint64_t> FindOpenDatSeq(const ChannelKey& channel) const;
  // Empty unless that dat is still open.
  std::optional<OpenDatInfo> GetOpenFileInfo(const ChannelKey& channel, uint64_t seq) const;

 private:
  bool SetCameraNameLocked(const ChannelKey& channel, const CameraName& name);
  SecFilePtr SelectDatLocked(const SectionCreationInfo& first, bool mayContinue);
  SecFilePtr OpenNewDatLocked(const SectionCreationInfo& first, bool cameraNameChanged);
  void NoteDatRefusedLocked(const ChannelKey& channel);
  void CloseFinishedDats();
  void CloseFinishedDatsLocked();
  bool QueueClose(const CZaSecFile& file);
  std::unique_ptr<DatEnding> MakeEnding(const CZaSecFile& file) const;
  FileIdentity IdentityOf(const ChannelKey& channel) const;

  const RecordingServices m_services;
  CFileWriter& m_writer;

  mutable std::mutex m_mutex;
  CZaSecFilePool m_openFiles;
  ChannelTable<CameraName> m_cameraNames;  // of each channel's newest dat
  ChannelTable<bool> m_withoutDat;         // channels whose last request for a dat was refused

  CWxThread m_thread;
};

}  // namespace fv
