/*
 * Writes sections, hours and filters as JSON text and reads such text back into the structs. Both
 * readers of whole documents go through ReadDocument, which adds the shared pairs to the caller's
 * fields, and then ReadFields, which ticks off one expected key per pair until none is left. The
 * fields are raw pointers into the caller's result, so a refused document may leave it partly
 * filled; the parsers then return nullopt instead. Holds and Filter express the same comparisons,
 * one on values in memory and one as query text.
 */
#include "constellation/documents.h"

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include "constellation/json_reader.h"
#include "foundation/text.h"

namespace fv {
namespace {

constexpr size_t kMaxPairChars = 63;
constexpr int kHalfBits = 32;

// The server id travels as two signed halves, which every database holds exactly.
std::string ChannelPairs(const ChannelKey& channel) {
  // Written without braces, so that documents and filters can both embed it. Server id 0x1FFFFFFFF
  // becomes the halves 1 and -1.
  return Format(R"("ZAVO":1,"serverIDH":%d,"serverIDL":%d,"deviceID":%d,"streamID":%d)",
                static_cast<int32_t>(channel.serverId >> kHalfBits),
                static_cast<int32_t>(channel.serverId), channel.deviceId, channel.streamId);
}

const char* OperatorName(Comparison comparison) {
  // Indexed by the enum's value, so the order must stay that of Comparison: below, up to, above,
  // from.
  constexpr const char* kNames[] = {"$lt", "$lte", "$gt", "$gte"};
  return kNames[static_cast<size_t>(comparison)];
}

// Does not own its target or its key; both must outlive the read.
struct Field {
  std::string_view key;
  std::variant<int32_t*, int64_t*> target;

  // False when the number does not fit.
  bool Store(int64_t number) const {
    const auto store = [number]<class Integer>(Integer* field) {
      *field = static_cast<Integer>(number);
      // The cast back exposes a lost value: 4294967301 in a 32-bit field is stored as 5, which
      // differs, so the result is false. The field has been overwritten by then.
      return *field == number;
    };
    return std::visit(store, target);
  }

  int64_t Value() const {
    return std::visit([](const auto* field) { return int64_t{*field}; }, target);
  }

  // A number that does not fit is held at the limit of the field.
  void StoreClamped(int64_t number) const {
    // In a 32-bit field 3000000000 is held as 2147483647.
    const auto store = [number]<class Integer>(Integer* field) {
      using Limits = std::numeric_limits<Integer>;
      *field = static_cast<Integer>(std::clamp<int64_t>(number, Limits::min(), Limits::max()));
    };
    std::visit(store, target);
  }
};

// Stores the value of a pair. False when the document is refused for it.
bool ReadNumber(const Field& field, std::string_view value, Numbers numbers) {
  // This mode never refuses a number, so only the keys, the shape of the pairs and the mark can
  // still fail the document.
  if (numbers == Numbers::kLeadingDigits) {
    field.StoreClamped(JsonReadLeadingInteger(value));
    return true;
  }
  const auto number = JsonReadInteger(value);
  return number && field.Store(*number);
}

// Reads one pair for each field. Returns 0, or why the document is refused.
int32_t ReadFields(std::string_view text, std::vector<Field> unseen,
                   Numbers numbers = Numbers::kExact) {
  // Runs until every expected key was seen, so a document that lacks one cannot succeed. An
  // unreadable third pair gives 1460002, since two good ones came before it.
  for (int32_t pairs = 0; !unseen.empty(); ++pairs) {
    const auto pair = JsonReadKeyValue(text, kMaxPairChars);
    if (!pair) return kDocUnreadablePair + pairs;
    // Keys already read were erased from the list, so a repeated key is refused just like an
    // unknown one.
    const auto field = std::ranges::find(unseen, pair->key, &Field::key);
    if (field == unseen.end()) return kDocUnexpectedKey;
    if (!ReadNumber(*field, pair->value, numbers)) return kDocUnreadablePair + pairs;
    if (field->key == "ZAVO" && field->Value() != 1) return kDocForeignMark;
    unseen.erase(field);
  }
  return 0;
}

// The same, with the five pairs that every whole document has besides its own.
int32_t ReadDocument(std::string_view text, ChannelKey& channel, std::vector<Field> fields,
                     Numbers numbers = Numbers::kExact) {
  int32_t mark = 0;
  int32_t high = 0;
  int32_t low = 0;
  fields.insert(fields.begin(), {{"ZAVO", &mark},
                                 {"serverIDH", &high},
                                 {"serverIDL", &low},
                                 {"deviceID", &channel.deviceId},
                                 {"streamID", &channel.streamId}});
  const int32_t error = ReadFields(text, std::move(fields), numbers);
  // The halves go through uint32_t because a negative low half would otherwise be sign-extended
  // over the high one: 1 and -1 must give 0x1FFFFFFFF. This also runs after an error, when the
  // halves may still be 0, so the id counts only if the result is 0.
  channel.serverId =
      uint64_t{static_cast<uint32_t>(high)} << kHalfBits | static_cast<uint32_t>(low);
  return error;
}

}  // namespace

std::string FormatSectionDoc(const CnMsgSection& section) {
  return Format(R"({%s,"datId":%)" PRId64 R"(,"startClock":%)" PRId64 R"(,"datSeq":%)" PRId64
                R"(,"sectionIdx":%d,"iblockPos":%d,"iblockInfoPos":%d,)"
                R"("iblockCount":%d,"duration":%d,"frameCount":%d})",
                ChannelPairs(section.channel).c_str(), section.datId, section.startClock,
                section.datSeq, section.sectionIdx, section.iblockPos, section.iblockInfoPos,
                section.iblockCount, section.duration, section.frameCount);
}

std::string FormatOverviewDoc(const ChannelHour& recorded) {
  return Format(R"({%s,"date":%d,"hour":%d})", ChannelPairs(recorded.channel).c_str(),
                recorded.hour.date, recorded.hour.hour);
}

std::optional<CnMsgSection> CnParseSectionDoc(std::string_view text, int32_t* error,
                                              Numbers numbers) {
  CnMsgSection section;
  const int32_t code = ReadDocument(text, section.channel,
                                    {{"datId", &section.datId},
                                     {"startClock", &section.startClock},
                                     {"datSeq", &section.datSeq},
                                     {"sectionIdx", &section.sectionIdx},
                                     {"iblockPos", &section.iblockPos},
                                     {"iblockInfoPos", &section.iblockInfoPos},
                                     {"iblockCount", &section.iblockCount},
                                     {"duration", &section.duration},
                                     {"frameCount", &section.frameCount}},
                                    numbers);
  // Set on success too, to 0, so the caller need not clear it beforehand.
  if (error != nullptr) *error = code;
  if (code != 0) return std::nullopt;
  return section;
}

std::optional<ChannelHour> CnParseOverviewDoc(std::string_view text) {
  ChannelHour recorded;
  const int32_t code = ReadDocument(text, recorded.channel,
                                    {{"date", &recorded.hour.date}, {"hour", &recorded.hour.hour}});
  if (code != 0) return std::nullopt;
  return recorded;
}

std::optional<int64_t> CnParseDatIdDoc(std::string_view text) {
  int64_t datId = 0;
  // Calls ReadFields directly because a projected document lacks the shared pairs. Another key
  // ahead of the dat id refuses the text; one after it is not read.
  if (ReadFields(text, {{"datId", &datId}}) != 0) return std::nullopt;
  return datId;
}

// Must agree with OperatorName: the view picks waiting sections with this, and a difference would
// make them follow other bounds than the query text states.
bool Holds(Bound bound, int64_t value) {
  switch (bound.comparison) {
    case Comparison::kBelow:
      return value < bound.value;
    case Comparison::kUpTo:
      return value <= bound.value;
    case Comparison::kAbove:
      return value > bound.value;
    case Comparison::kFrom:
      return value >= bound.value;
  }
  return false;
}

Filter& Filter::Where(const char* key, int64_t value) {
  // Each condition ends in a comma, which is valid only because Text puts the channel's pairs
  // last. The key is inserted as it is, without escaping.
  m_conditions += Format(R"("%s":%)" PRId64 ",", key, value);
  return *this;
}

Filter& Filter::Where(const char* key, Bound bound) {
  m_conditions +=
      Format(R"("%s":{"%s":%)" PRId64 "},", key, OperatorName(bound.comparison), bound.value);
  return *this;
}

// A bound from 5 on the dat id gives {"datId":{"$gte":5},"ZAVO":1, and so on through the stream
// id.
std::string Filter::Text() const { return "{" + m_conditions + ChannelPairs(m_channel) + "}"; }

}  // namespace fv
