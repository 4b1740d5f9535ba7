#include "constellation/section_file.h"

#include <algorithm>
#include <utility>

#include "constellation/documents.h"
#include "foundation/bytes.h"
#include "platform/file.h"

namespace fv {
namespace {

constexpr size_t kReadSize = 64 * kKiB;

// Enough of a line to tell that it is too long, even if it ends in CR.
constexpr size_t kKeptLineChars = kMaxDocumentChars + 2;

std::optional<CnMsgSection> ParseLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kMaxDocumentChars) return std::nullopt;
  // Such files are made by hand or by other tools, which may write a number in any form.
  return CnParseSectionDoc(line, /*error=*/nullptr, Numbers::kLeadingDigits);
}

}  // namespace

std::optional<std::vector<CnMsgSection>> ReadSectionFile(const std::string& path) {
  const auto file = platform::File::Open(path);
  if (!file) return std::nullopt;

  std::vector<CnMsgSection> sections;
  std::vector<uint8_t> buffer(kReadSize);
  std::string line;
  for (uint64_t offset = 0;; offset += kReadSize) {
    const auto count = file->ReadSomeAt(offset, buffer);
    if (!count) return std::nullopt;
    for (const uint8_t byte : std::span(buffer).first(*count)) {
      if (byte != '\n') {
        if (line.size() < kKeptLineChars) line += static_cast<char>(byte);
        continue;
      }
      const auto section = ParseLine(std::exchange(line, {}));
      if (!section) return std::nullopt;
      sections.push_back(*section);
    }
    if (*count < kReadSize) break;
  }
  if (sections.empty()) return std::nullopt;

  std::ranges::stable_sort(sections, {}, [](const CnMsgSection& section) {
    return std::pair(section.datId, section.sectionIdx);
  });
  return sections;
}

}  // namespace fv
