#pragma once

#include <cstdint>

#include "foundation/time.h"
#include "recording/recording_services.h"
#include "recording/write_msg.h"

namespace fv {

class CZaIoCounter;

// Performs one WriteMsg on the file writer's thread, and reports the step that fails or is slow.
class WriteJob {
 public:
  // Who hears of finished work.
  struct Listeners {
    SectionSink& index;
    FinishedDatSink& backEnd;
    CZaIoCounter& counter;
  };

  WriteJob(const RecordingServices& services, const Listeners& listeners, WriteMsg& msg);

  [[nodiscard]] bool Run();

 private:
  bool WriteSectionPiece();
  bool HandOverSection();
  bool CompleteDat();
  bool WritePadding(uint32_t length);
  bool WriteZeros(uint32_t length);
  bool CloseFile();
  void HandOverDat();
  void AnnounceDat();

  bool Seek(uint32_t offset);
  bool WriteOrSkip(const CZaBuf& bytes);
  void Skip(uint64_t length);
  // One operation on the file: watched, timed, and reported under `line` when it fails.
  template <class Operation>
  bool FileStep(Operation operation, uint32_t line = __builtin_LINE());
  void Checkpoint(uint32_t line = __builtin_LINE());

  const RecordingServices& m_services;
  const Listeners m_listeners;
  WriteMsg& m_msg;
  OpenDat& m_dat;
  const bool m_skipMode;  // for measuring the rest of the path: only tails and headers are written
  const uint32_t m_latencyCriterionMs;
  Stopwatch m_step;
  uint64_t m_dataBytes = 0;
  uint64_t m_otherBytes = 0;
};

}  // namespace fv
