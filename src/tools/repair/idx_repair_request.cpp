/*
 * Checks that the files of a repair request belong together before a repair relies on them. Four
 * rules compare location, channel, form and day, and each is run over the usable dats, the dats
 * and the idx files before the next rule. The order by seq is checked last. The first violation
 * ends the check and is reported with its details, after which Validate adds the lines that
 * identify the request.
 */
#include "tools/repair/idx_repair_request.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "format/file_info.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "tools/repair/source_files.h"

namespace fv {
namespace {

using File = const ZaFileInfo&;
using repair_source::kIdxRequest;

// What every file must satisfy, and what a report shows of one that does not.
struct Rule {
  std::function<bool(File)> holds;
  std::function<std::string(File)> show;
  // When false, a failure among the usable dats is reported without their values.
  bool showsUsableDats;
};

// The predicates capture the request by reference, so the rules must not outlive it.
std::array<Rule, 4> RulesOf(const IdxRepairRequest& request) {
  const auto isOfTheDay = [&](File file) {
    // An idx file's clock must equal the request's date itself, whereas a dat's clock has its time
    // of day removed first. This is why IsValid insists on a pure date.
    return (IsIdxFile(file) ? file.clock : ZaTimeGetPureDate(file.clock)) == request.date;
  };
  return {{{[&](File file) { return file.locationID == request.location; },
            [](File file) { return std::to_string(file.locationID); }, true},
           {[&](File file) { return file.chdef == request.channel; },
            [](File file) { return ToString(file.chdef); }, false},
           {[&](File file) { return FormOf(file) == request.version; },
            [](File file) { return std::to_string(static_cast<int>(file.category)); }, true},
           {isOfTheDay, [](File file) { return ToString(file.clock); }, false}}};
}

bool Holds(CZaNotify& hub, const Rule& rule, const UsableDats& dats) {
  if (rule.holds(dats.oldest) && rule.holds(dats.secondNewest) && rule.holds(dats.newest)) {
    return true;
  }
  if (rule.showsUsableDats) {
    hub.Notify(Here(kIdxRequest), "\t%s %s %s", rule.show(dats.oldest).c_str(),
               rule.show(dats.secondNewest).c_str(), rule.show(dats.newest).c_str());
  } else {
    hub.Notify(Here(kIdxRequest));
  }
  return false;
}

bool Holds(CZaNotify& hub, const Rule& rule, std::span<const ZaFileInfo> files) {
  const auto stray = std::ranges::find_if_not(files, rule.holds);
  if (stray == files.end()) return true;
  hub.Notify(Here(kIdxRequest), "\t%td %s", stray - files.begin(), rule.show(*stray).c_str());
  return false;
}

bool Ascend(CZaNotify& hub, const UsableDats& dats) {
  if (dats.oldest.seq < dats.secondNewest.seq && dats.secondNewest.seq < dats.newest.seq) {
    return true;
  }
  hub.Notify(Here(kIdxRequest), "\t%" PRIu64 " %" PRIu64 " %" PRIu64, dats.oldest.seq,
             dats.secondNewest.seq, dats.newest.seq);
  return false;
}

bool Ascend(CZaNotify& hub, std::span<const ZaFileInfo> files) {
  // Searching with greater_equal finds equal seqs as well as falling ones. For 5, 7, 7 the pair
  // starts at index 1, and the report gives 2, the index of the second file of the pair, followed
  // by 7 and 7. Lists with fewer than two files pass.
  const auto pair = std::ranges::adjacent_find(files, std::greater_equal(), &ZaFileInfo::seq);
  if (pair == files.end()) return true;
  hub.Notify(Here(kIdxRequest), "\t%td %" PRIu64 " %" PRIu64, pair - files.begin() + 1, pair[0].seq,
             pair[1].seq);
  return false;
}

bool IsValid(CZaNotify& hub, const IdxRepairRequest& request) {
  if (request.version > Form::kLong || !ZaTimeIsPureDate(request.date)) {
    hub.Notify(Here(kIdxRequest), "\t%u %s", static_cast<uint32_t>(request.version),
               ToString(request.date).c_str());
    return false;
  }
  // Only the idx files are required; an empty list of dats passes this and the later checks.
  if (request.idxs.empty()) {
    hub.Notify(Here(kIdxRequest), "\t%zu", request.idxs.size());
    return false;
  }
  const auto allHold = [&](const Rule& rule) {
    return (!request.usable || Holds(hub, rule, *request.usable)) &&
           Holds(hub, rule, request.dats) && Holds(hub, rule, request.idxs);
  };
  return std::ranges::all_of(RulesOf(request), allHold) &&
         (!request.usable || Ascend(hub, *request.usable)) && Ascend(hub, request.dats) &&
         Ascend(hub, request.idxs);
}

}  // namespace

bool IdxRepairRequest::Validate(CZaNotify& hub) const {
  if (IsValid(hub, *this)) return true;
  hub.Notify(Here(kIdxRequest));
  hub.Notify(Here(kIdxRequest), "%s iLoc=%d version=%u", ToString(channel).c_str(), location,
             static_cast<uint32_t>(version));
  return false;
}

}  // namespace fv
