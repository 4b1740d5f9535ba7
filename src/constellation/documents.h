// The two kinds of document and the filters on them, to and from JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "constellation/recorded_hour.h"
#include "constellation/section_message.h"

namespace fv {

inline constexpr size_t kMaxDocumentChars = 511;

// What a "video_overview" document holds.
struct ChannelHour {
  ChannelKey channel;
  RecordedHour hour;

  bool operator==(const ChannelHour&) const = default;
};

std::string FormatSectionDoc(const CnMsgSection& section);
std::string FormatOverviewDoc(const ChannelHour& recorded);

// Why a document is refused.
inline constexpr int32_t kDocUnreadablePair = 1460000;  // plus the number of good pairs before it
inline constexpr int32_t kDocForeignMark = 1860000;     // "ZAVO" is not 1
inline constexpr int32_t kDocUnexpectedKey = 2160000;   // unknown, or named twice

enum class Numbers {
  kExact,          // a number is an integer that fits its field, or the document is refused
  kLeadingDigits,  // read as JsonReadLeadingInteger does, and held at the limits of its field
};

// The keys may come in any order, and what follows the last is not read. Whether the values make
// sense is not checked.
std::optional<CnMsgSection> CnParseSectionDoc(std::string_view text, int32_t* error = nullptr,
                                              Numbers numbers = Numbers::kExact);
std::optional<ChannelHour> CnParseOverviewDoc(std::string_view text);
// A section's document, projected to its dat id.
std::optional<int64_t> CnParseDatIdDoc(std::string_view text);

enum class Comparison { kBelow, kUpTo, kAbove, kFrom };

struct Bound {
  Comparison comparison;
  int64_t value;
};

bool Holds(Bound bound, int64_t value);

// Conditions on one channel's documents, all of which must hold.
class Filter {
 public:
  static constexpr const char* kEverything = R"({"ZAVO":1})";

  explicit Filter(const ChannelKey& channel) : m_channel(channel) {}

  Filter& Where(const char* key, int64_t value);
  Filter& Where(const char* key, Bound bound);

  std::string Text() const;

 private:
  ChannelKey m_channel;
  std::string m_conditions;
};

}  // namespace fv
