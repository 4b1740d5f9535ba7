/*
 * Turns a request for a dat, a store file or an idx file into an open file: m_policy names a
 * source, m_maker builds from it, and the loop asks again while only that source was at fault.
 * Both work on m_state, whose refusedDats is emptied before a request makes its first choice. Dat
 * and idx requests meet in the reserved spares: a dat is made on a location only once its channel
 * has a spare reserved there, and an idx file is made from such a spare alone. A request that
 * fails returns nullopt.
 */
#include "storage/recycling/file_requests.h"

#include <utility>

#include "storage/recycling/recycle_reports.h"

namespace fv {

std::optional<IssuedFile> FileRequests::PrepareDatFile(const _ZATIME& time,
                                                       const ChannelKey& channel, bool longName) {
  const channel_info* row = m_state.FindChannelRow(channel);
  if (row == nullptr) return Fail();
  m_state.refusedDats.clear();
  ++m_state.requestCounter;
  // The number is drawn before a source is known, so a request that fails still uses it up.
  ZaFileInfo dat{0, longName ? ZaFileCategory::kDatLong : ZaFileCategory::kDatShort,
                 m_state.next.dat++, time, channel};
  dat.clock.wDayOfWeek = 0;

  while (const std::optional<SourceChoice> choice = m_policy.ChooseFileSource(*row, time)) {
    dat.locationID = choice->location;
    // Without a reserve here the choice goes to the reserve, and the policy is asked again. If it
    // keeps to a location with two spares, the first becomes the channel's reserve and the second
    // the dat.
    if (!HasReservedSpare(channel, choice->location)) {
      // No recording is given up for the sake of a dat that can never be made.
      if (!m_maker.CanMake(dat) || !ReserveIdxSpare(channel, *choice)) return Fail();
      continue;
    }
    MadeFile made = m_maker.MakeFile(dat, *choice);
    if (made.file) return IssuedFile{dat, std::move(made.file)};
    if (!made.retry) return std::nullopt;
  }
  return FailWithoutSource(channel);
}

std::optional<IssuedFile> FileRequests::AllocateStoreFile(const ChannelKey& channel) {
  const channel_info* row = m_state.FindChannelRow(channel);
  if (row == nullptr) return Fail();
  m_state.refusedDats.clear();
  ++m_state.requestCounter;

  std::optional<ZaFileInfo> store;
  while (const std::optional<SourceChoice> choice = m_policy.ChooseStoreSource(row->groupId)) {
    // A spare serves as a store file under the name it has, so nothing is renamed, and a failure
    // to open it ends the request.
    if (choice->source == FileSource::kSpare) {
      return m_maker.OpenSpareFile(choice->location, channel);
    }
    // A further try keeps the number drawn for the first location and changes only the location.
    if (store) {
      store->locationID = choice->location;
      m_state.ClearName(*store);
    } else {
      store = m_state.NewSpare(choice->location, channel);
    }
    MadeFile made = m_maker.MakeFile(*store, *choice);
    if (made.file) return IssuedFile{*store, std::move(made.file)};
    if (!made.retry) return std::nullopt;
  }
  return FailWithoutSource(channel);
}

std::optional<IssuedFile> FileRequests::RequestIdxFile(const _ZATIME& day,
                                                       const ChannelKey& channel, int location,
                                                       bool longName, bool mayRecycle,
                                                       std::optional<uint64_t> forDat,
                                                       std::optional<uint64_t> seq) {
  if (!MayIndexOn(channel, location, mayRecycle)) return Fail();
  // A given seq is used as it is and leaves the idx counter alone.
  const ZaFileInfo idx{location, longName ? ZaFileCategory::kIdxLong : ZaFileCategory::kIdxShort,
                       seq ? *seq : m_state.next.idx++, day, channel};
  if (!m_maker.CanMake(idx)) return std::nullopt;
  m_state.refusedDats.clear();

  // A try that may be repeated has taken its spare out of the reserve for good, so each round must
  // first see to another.
  while (EnsureReservedSpare(idx, mayRecycle, forDat)) {
    MadeFile made = m_maker.MakeFile(idx, {location, FileSource::kReservedSpare});
    if (made.file) return IssuedFile{idx, std::move(made.file)};
    if (!made.retry) return std::nullopt;
  }
  return Fail();
}

bool FileRequests::HasReservedSpare(const ChannelKey& channel, int location) {
  return m_state.table[location].reservedSpares.HasTmp(channel);
}

// A channel that was removed while its last sections were on their way still has its spare. The
// dats of a channel that is not recorded any more are indexed where they lie, as long as that costs
// no dat.
bool FileRequests::MayIndexOn(const ChannelKey& channel, int location, bool mayRecycle) {
  if (!m_state.table.IsLocation(location)) return false;
  const channel_info* row = m_state.FindChannelRow(channel);
  if (row != nullptr) return row->groupId == m_state.table[location].groupId;
  return !mayRecycle || HasReservedSpare(channel, location);
}

bool FileRequests::EnsureReservedSpare(const ZaFileInfo& idx, bool mayRecycle,
                                       std::optional<uint64_t> forDat) {
  const int location = idx.locationID;
  if (HasReservedSpare(idx.chdef, location)) return true;
  m_state.hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly),
                     "%d<%s> %s request idx file %" PRIu64, location,
                     m_state.table[location].root.c_str(), ToString(idx.chdef).c_str(), idx.seq);
  const RecyclePolicy::IdxRequest request{idx.chdef, location, idx.clock, mayRecycle, forDat};
  // ReserveIdxSpare can return true with nothing reserved, so the slot itself is tested again.
  while (!HasReservedSpare(idx.chdef, location)) {
    const std::optional<SourceChoice> choice = m_policy.ChooseIdxSpareSource(request);
    if (!choice || !ReserveIdxSpare(idx.chdef, *choice)) return false;
  }
  return true;
}

// True without a reservation when only the source was at fault.
bool FileRequests::ReserveIdxSpare(const ChannelKey& channel, const SourceChoice& choice) {
  ChannelTmpSlotTable& reserved = m_state.table[choice.location].reservedSpares;
  if (choice.source == FileSource::kSpare) {
    // The spare only changes lists here; its file is not opened or renamed.
    reserved.SetTmp(channel, m_state.table.TakeTmp(choice.location));
    return true;
  }
  const ZaFileInfo spare = m_state.NewSpare(choice.location, channel);
  MadeFile made = m_maker.MakeFile(spare, choice);
  if (!made.file) {
    if (!made.retry) m_state.hub.Notify(Here(kRecycleSource), "%d", choice.location);
    return made.retry;
  }
  // The reserve keeps the spare's file info, not an open file; MakeFile later finds it by its
  // path.
  m_state.CloseFile(choice.location, std::move(made.file));
  reserved.SetTmp(channel, spare);
  return true;
}

// The default of `line` is evaluated where Fail is called, so the report points at the check that
// failed.
std::nullopt_t FileRequests::Fail(uint32_t line) const {
  m_state.hub.Notify({kRecycleSource, line});
  return std::nullopt;
}

std::nullopt_t FileRequests::FailWithoutSource(const ChannelKey& channel, uint32_t line) const {
  m_state.hub.Notify({kRecycleSource, line}, "%s", ToString(channel).c_str());
  return std::nullopt;
}

}  // namespace fv
