/*
 * Replays a file of section messages through the section analyzer, which is opened on the module
 * folder. The whole file is read before the analyzer is opened; each section then becomes a tail
 * entry and is added in file order, and Finish ends the run. The first section that is refused
 * makes the whole call fail.
 */
#include "constellation/recorded_hour.h"
#include "constellation/section_file.h"
#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/path.h"
#include "framevault/constellation.h"
#include "index/query/idx_item.h"
#include "tools/analyzers/section_analyzer.h"

namespace fv {
namespace {

// Both times are checked before anything is derived from them.
bool AddSection(CZaSectionAnalyzer& analyzer, const CnMsgSection& section) {
  if (!IsRecordingTime(section.datId) || !IsRecordingTime(section.startClock)) return false;
  const IdxItem item = section.ToIdxItem();
  const auto datName = ZaBuildFileName(DatOf(item, section.channel));
  FILE_TAIL_ITEM entry = TailItemOf(item, section.channel);
  entry.codec = FourCc("ZAMJ");  // a document names none
  // A name that could not be built stops here, before it is dereferenced for the origin.
  return datName &&
         analyzer.AddSection(section.channel, entry,
                             SectionOrigin{*datName, static_cast<uint32_t>(section.sectionIdx)});
}

bool AnalyzeSectionFile(const ZaChar* hostPath, bool perChannelSegments) {
  const auto path = PathFromHost(hostPath);
  const auto hostFolder = ModuleFolder();
  if (!path || !hostFolder) return false;
  const auto sections = ReadSectionFile(*path);
  if (!sections) return false;

  CZaSectionAnalyzer analyzer;
  analyzer.Open(*hostFolder, "Log",
                {.perChannelSegments = perChannelSegments, .ignoreAttributes = true});
  for (const CnMsgSection& section : *sections) {
    // Returns without Finish, although earlier sections may already be in the analyzer.
    if (!AddSection(analyzer, section)) return false;
  }
  analyzer.Finish();
  return true;
}

}  // namespace
}  // namespace fv

int CN_AnalyzeSectionMsg(const ZaChar* path, int perChannelSegments) {
  return fv::Guarded([&] { return fv::AnalyzeSectionFile(path, perChannelSegments != 0); });
}
