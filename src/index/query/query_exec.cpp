/*
 * Runs each request in two steps: clear its outputs, then call the Run overload for its type with
 * what the controller lends. The helpers here serve those overloads: they pick up tables from a
 * pool, describe an item's dat and keep one dat open from one request to the next.
 */
#include "index/query/query_exec.h"

#include <variant>

#include "index/query/query_index.h"
#include "index/query/recording_state.h"
#include "index/query/reports.h"

namespace fv {
namespace {

template <class... Outputs>
void Zero(Outputs*... outputs) {
  (SetIfGiven(outputs, Outputs{}), ...);
}

template <class... Chars>
void Terminate(std::span<Chars>... texts) {
  // Writes only the first element of each text, which makes it an empty string; the rest of the
  // buffer keeps its bytes.
  Zero(texts.data()...);
}

void ClearOutputs(const BrowseItemsRequest& request) {
  Zero(request.firstDatId, request.lastDatId, request.found, request.written);
}

void ClearOutputs(const ListItemsRequest& request) { Zero(request.count); }

void ClearOutputs(const ReadItemTablesRequest& request) {
  Zero(request.rowCount, request.iblocks.total, request.iblocks.written, request.frames.total,
       request.frames.written);
}

void ClearOutputs(const SeekNewestRequest& request) {
  Zero(request.datId, request.lastSectionIndex, request.lastIBlockIndex);
}

void ClearOutputs(const IBlockOutput& output) {
  Zero(output.time, output.tag, output.codec, output.bytesRead, output.payloadSize);
}

void ClearOutputs(const ReadFrameAtRequest& request) { ClearOutputs(request.output); }

void ClearOutputs(const StepFrameRequest& request) {
  // These are zeroed before Run sees the request, so a step cannot take its starting place from
  // them.
  Zero(request.datId, request.sectionIndex, request.iblockIndex);
  ClearOutputs(request.output);
}

void ClearOutputs(const ReadDataRequest& request) { Zero(request.bytesRead, request.bytesToEnd); }

void ClearOutputs(const GetDatFilePathRequest& request) { Terminate(request.buffer); }

void ClearOutputs(const ReadDatTailRequest& request) {
  Terminate(request.serverInfo, request.serverIdentity, request.fileRecord);
}

}  // namespace

CZaQueryExec::CZaQueryExec(const QueryEnvironment& environment, const ChannelKey& channel,
                           IndexSource source)
    : m_environment(environment),
      m_hub(environment.hub),
      m_channel(channel),
      m_channelText(ToString(channel)),
      m_source(source),
      m_middle(environment.items, channel) {}

void CZaQueryExec::Loan::ReportContradiction(const IdxItem& item) const {
  // Once the lock has been let go the index may not be touched, so the item is left with the
  // controller. That slot is a single one: a second report in the same request replaces the first.
  if (controller != nullptr && !controller->lock.owns_lock()) {
    controller->contradicted = item;
  } else {
    index.ReportContradiction(item);
  }
}

bool CZaQueryExec::Execute(const QueryRequest& request, IQueryIndex* index,
                           CZaReadFileCache& readCache, ControllerLock* controller) {
  return std::visit(
      [&](const auto& operation) {
        ClearOutputs(operation);
        // An unknown channel succeeds with cleared outputs, which is why the clearing comes before
        // this test.
        return index == nullptr || Run(operation, {*index, readCache, controller});
      },
      request);
}

// The dat being written concerns only the main index, whose dat ids are sequence numbers.
std::optional<uint64_t> CZaQueryExec::OpenDatSeq() const {
  return m_source == kSourceMain ? m_environment.recording.OpenDatSeq(m_channel) : std::nullopt;
}

bool CZaQueryExec::TakeTable(PoolPtr<CZa4DwordArray>& table, CZa4DwordArrayPool& pool) const {
  // A table taken earlier is kept and used again, so the pool is asked only when there is none.
  // Its old contents are not cleared here.
  if (!table) table = pool.Get();
  if (!table) m_hub.Notify(Here(kQueryFileId, NotifyKind::kWarning));
  return table != nullptr;
}

// The file carries the server id it was recorded under, which may be an alias of the query's.
ZaFileInfo CZaQueryExec::DatOf(const IdxItem& item, const _ZATIME& datClock) const {
  return {.locationID = item.locationIdx,
          .category =
              item.DatForm() == Form::kLong ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort,
          .seq = item.datSeq,
          .clock = datClock,
          .chdef = {item.serverId, m_channel.deviceId, m_channel.streamId}};
}

bool CZaQueryExec::OpenDat(const ZaFileInfo& dat, CZaReadFileCache& readCache) {
  // Tested before the open dat is considered, so even a dat that is already open is refused while
  // the cache does not serve queries.
  if (!readCache.ServesQueries()) return false;
  if (m_reader && m_openDat == dat) return true;
  // The old dat is closed before the next is opened, so the query holds at most one. If the open
  // fails, m_reader tests false and the next call tries again, although m_openDat already names
  // the dat.
  m_reader.CloseRead();
  m_openDat = dat;
  m_reader = readCache.copen_read(dat);
  return static_cast<bool>(m_reader);
}

}  // namespace fv
