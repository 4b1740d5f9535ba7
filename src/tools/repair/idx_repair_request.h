#pragma once

#include <optional>
#include <span>

#include "format/form.h"
#include "framevault/types.h"

namespace fv {

class CZaNotify;

// Dats of a day that are known to have a sound tail.
struct UsableDats {
  ZaFileInfo oldest;
  ZaFileInfo secondNewest;
  ZaFileInfo newest;
};

// The idx files of one channel, location and day, and the dats that they are to describe.
struct IdxRepairRequest {
  // Whether there are idx files, and all files ascend by seq and are of the request's location,
  // channel, version and date. Reports why not.
  [[nodiscard]] bool Validate(CZaNotify& hub) const;

  int location = 0;
  ChannelKey channel;
  Form version = Form::kShort;
  _ZATIME date;
  std::optional<UsableDats> usable;  // for a repair in place
  std::span<const ZaFileInfo> dats;  // all of the day's
  std::span<const ZaFileInfo> idxs;
};

}  // namespace fv
