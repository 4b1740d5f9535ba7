/*
 * Translates between ZaFileInfo records and the names of storage files. One table of patterns
 * drives both directions: AllFields walks the fields of a pattern and WithMember links each to its
 * member, so a change to a pattern reaches builder and parser alike. The parser first finds the
 * category from the length of the name, then reads the digits. The path functions split off or
 * join the folder around this core, and the checks for dat and idx paths also demand a valid
 * clock.
 */
#include "format/file_name.h"

#include <algorithm>
#include <array>

#include "format/file_info.h"
#include "foundation/check.h"
#include "foundation/locations.h"
#include "foundation/path.h"
#include "framevault/file_names.h"
#include "platform/file_system.h"

namespace fv {
namespace {

// One pattern per category serves both the builder and the parser. A run of one letter is a decimal
// field of that width; "0" and the extension stand for themselves.
//   Q seq   Y M D date   h m s f time   V server   C device   S stream
constexpr std::array<std::string_view, 6> kPatterns = {
    "QQQQQQQQQQQQQQQQQQQQYYYYMMDDhhmmssfffCCCCCSS.d",
    "QQQQQQQQQQQQQQQQQQQQ00000YYYYMMDDhhmmssfff0000VVVVVVVVVVVVVVVVVVVVCCCCCCCCCCSSSSSSSSSS.d",
    "QQQQQQQQQQ.t",
    "QQQQQQQQQQQQQQQQQQQQ.t",
    "QQQQQQQQQQQQQQQQQQQQYYYYMMDDCCCCCSS.i",
    "QQQQQQQQQQQQQQQQQQQQ00000YYYYMMDD0000VVVVVVVVVVVVVVVVVVVVCCCCCCCCCCSSSSSSSSSS.i",
};
constexpr size_t kExtensionLength = 2;
constexpr uint64_t kRadix = 10;

// Calls `visit(letter, position, width)` for each field until it returns false.
template <class Visit>
bool AllFields(std::string_view pattern, Visit&& visit) {
  // The dot ends the walk and also closes the last field, so the search for the field's end
  // succeeds; a pattern without a dot would run past its end.
  for (size_t pos = 0; pattern[pos] != '.';) {
    const size_t end = pattern.find_first_not_of(pattern[pos], pos);
    if (!visit(pattern[pos], pos, end - pos)) return false;
    pos = end;
  }
  return true;
}

// Calls `use` with the member of `file` that the letter stands for; the filler has none.
template <class FileInfo, class Use>
void WithMember(FileInfo& file, char letter, Use&& use) {
  // Serves a const record as well as a mutable one, so the builder reads and the parser writes
  // through the same mapping.
  switch (letter) {
    case 'Q':
      return use(file.seq);
    case 'Y':
      return use(file.clock.wYear);
    case 'M':
      return use(file.clock.wMonth);
    case 'D':
      return use(file.clock.wDay);
    case 'h':
      return use(file.clock.wHour);
    case 'm':
      return use(file.clock.wMinute);
    case 's':
      return use(file.clock.wSecond);
    case 'f':
      return use(file.clock.wMilliseconds);
    case 'V':
      return use(file.chdef.serverId);
    case 'C':
      return use(file.chdef.deviceId);
    case 'S':
      return use(file.chdef.streamId);
    default:
      return;
  }
}

// No two patterns have the same length.
std::optional<ZaFileCategory> FileNameCategory(size_t nameLength) {
  // The lengths are 46, 88, 12, 22, 37 and 79 characters; a new pattern needs a length of its own,
  // or the first match would hide it.
  const auto pattern = std::ranges::find(kPatterns, nameLength, [](auto p) { return p.size(); });
  if (pattern == kPatterns.end()) return std::nullopt;
  // The index in kPatterns is the category's numeric value, so the table must keep the order of
  // the enumeration.
  return static_cast<ZaFileCategory>(pattern - kPatterns.begin());
}

// False when the value needs more digits.
bool PrintDecimal(uint64_t value, std::span<char> digits) {
  // Fills from the right and pads with zeros: 7 in five digits gives "00007". With 123 in two
  // digits, "23" is written and 1 is left over, which makes the result false.
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, value /= kRadix) {
    *digit = static_cast<char>('0' + value % kRadix);
  }
  return value == 0;
}

// Modulo 2^64.
uint64_t ParseDecimal(std::string_view digits) {
  uint64_t value = 0;
  for (const char digit : digits) value = value * kRadix + (digit - '0');
  return value;
}

// The 32-bit spare name holds only the low half of its number.
void WrapSeq(ZaFileInfo& file) {
  // Builder and parser both wrap, so they agree on the number: 4294967297 is written as 0000000001
  // and reads back as 1.
  if (file.category == ZaFileCategory::kSpare32) file.seq = static_cast<uint32_t>(file.seq);
}

std::optional<ZaFileInfo> ParseDatedPath(std::string_view path,
                                         bool (*hasRole)(const ZaFileInfo&)) {
  const auto parts = SplitPath(path);
  if (!parts) return std::nullopt;
  const auto file = ZaParseFileName(parts->name, /*locationID=*/0, /*hostServerId=*/0);
  // The clock is tested here because ZaParseFileName takes whatever digits stand in the date and
  // time fields.
  if (!file || !hasRole(*file) || !ZaTimeIsValidTime(file->clock)) return std::nullopt;
  return file;
}

int IsValidHostPath(const ZaChar* hostPath, bool (*hasRole)(const ZaFileInfo&)) {
  return Guarded([&] {
    const auto path = PathFromHost(hostPath);
    return path && ParseDatedPath(*path, hasRole);
  });
}

}  // namespace

std::optional<ZaFileCategory> ClassifyFileName(std::string_view name) {
  const auto category = FileNameCategory(name.size());
  if (!category) return std::nullopt;
  // Cannot underflow, as a name that has a category is at least 12 characters long.
  const size_t digits = name.size() - kExtensionLength;
  // The first non-digit has to be the dot's place, which rules out both a stray character earlier
  // and a digit there; the extension is then compared with regard to case.
  const bool matches = name.find_first_not_of("0123456789") == digits &&
                       kPatterns[static_cast<size_t>(*category)].ends_with(name.substr(digits));
  return matches ? category : std::nullopt;
}

std::optional<std::string> ZaBuildFileName(const ZaFileInfo& file) {
  const auto category = static_cast<size_t>(file.category);
  // Has to come before the table is indexed, since the category comes from the caller.
  if (category >= kPatterns.size()) return std::nullopt;
  ZaFileInfo named = file;
  WrapSeq(named);

  // Starting from the pattern leaves the extension in place; the fields are then overwritten where
  // they stand.
  std::string name(kPatterns[category]);
  const bool fits = AllFields(kPatterns[category], [&](char letter, size_t pos, size_t width) {
    // A negative id becomes a number that no id field is wide enough for.
    uint64_t value = 0;
    // A filler has no member, so its value stays 0 and it is printed as zeros.
    WithMember(named, letter, [&](auto member) { value = static_cast<uint64_t>(member); });
    return PrintDecimal(value, std::span(name).subspan(pos, width));
  });
  if (!fits) return std::nullopt;
  return name;
}

std::optional<ZaFileInfo> ZaParseFileName(std::string_view name, int32_t locationID,
                                          uint64_t hostServerId) {
  const auto category = ClassifyFileName(name);
  if (!category) return std::nullopt;
  ZaFileInfo file{.locationID = locationID, .category = *category};
  // Set before the fields are read, so that the server id in a long name replaces it. A spare name
  // gets none.
  if (!IsTmpFile(file)) file.chdef.serverId = hostServerId;

  const bool fillersAreZero = AllFields(
      kPatterns[static_cast<size_t>(*category)], [&](char letter, size_t pos, size_t width) {
        const uint64_t value = ParseDecimal(name.substr(pos, width));
        WithMember(file, letter, [&]<class T>(T& member) { member = static_cast<T>(value); });
        // A filler with another digit ends the walk and rejects the name: "00001" after the
        // sequence number of a long dat is no valid name.
        return letter != '0' || value == 0;
      });
  if (!fillersAreZero) return std::nullopt;
  WrapSeq(file);
  return file;
}

std::optional<std::string> ZaBuildFilePath(std::string_view root, const ZaFileInfo& file) {
  const auto name = ZaBuildFileName(file);
  return name ? JoinPath(root, *name) : std::nullopt;
}

std::optional<ZaFileInfo> ZaResolveFilePath(std::string_view path,
                                            std::span<const ZaLocationInfo> locations,
                                            uint64_t hostServerId) {
  auto parts = SplitPath(path);
  if (!parts) return std::nullopt;
  // Lets a folder written with backslashes match; RootPath is applied to each location for the
  // comparison.
  std::ranges::replace(parts->folder, '\\', '/');
  const auto location = std::ranges::find(locations, parts->folder, RootPath);
  if (location == locations.end()) return std::nullopt;
  // The index of the location in the span becomes the file's locationID, so the caller's order
  // matters.
  return ZaParseFileName(parts->name, static_cast<int32_t>(location - locations.begin()),
                         hostServerId);
}

std::optional<ZaFileInfo> ParseDatPath(std::string_view path) {
  return ParseDatedPath(path, IsDatFile);
}

std::optional<ZaFileInfo> ParseIdxPath(std::string_view path) {
  return ParseDatedPath(path, IsIdxFile);
}

Status ZaRenameToTmpName(std::string_view root, const ZaFileInfo& from, const ZaFileInfo& to) {
  const auto fromPath = ZaBuildFilePath(root, from);
  const auto toPath = ZaBuildFilePath(root, to);
  // Both paths are built before the disk is touched, so a record that cannot be named leaves the
  // files as they were.
  if (!fromPath || !toPath) return SystemError::kInvalidParameter;
  return platform::Rename(*fromPath, *toPath);
}

}  // namespace fv

int ZaIsValidDatFileName(const ZaChar* path) { return fv::IsValidHostPath(path, fv::IsDatFile); }

int ZaIsValidIdxFileName(const ZaChar* path) { return fv::IsValidHostPath(path, fv::IsIdxFile); }
