#pragma once

#include <cstdint>
#include <string>

#include "constellation/settings.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "index/query/item_storage.h"

namespace fv {

class CIdxItemCache;
class CnDocumentView;
class CZaReadFileCache;

// What the channel indexes of one opening share. It outlives them.
struct CnIndexServices {
  CZaNotify& hub;
  const CnSettings& settings;
  const CnDocumentView& documents;
  ItemStorage itemStorage;
  CIdxItemCache& itemCache;
  CZaReadFileCache& readCache;
  std::string locationPath;
};

// For the verbose log: "1496646000000 2017/06/05 07:00:00.000".
inline std::string MsAndClockText(int64_t ms) { return std::to_string(ms) + " " + ClockText(ms); }

// "ch(1 2 3", as two reports name their channel.
inline std::string UnclosedText(const ChannelKey& channel) {
  std::string text = ToString(channel);
  text.pop_back();
  return text;
}

}  // namespace fv
