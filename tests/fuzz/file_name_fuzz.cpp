// Any text is safe to parse, and a name that parses and can be built again reads back the same.

#include <string_view>

#include "format/file_name.h"
#include "foundation/check.h"

namespace {

void CheckName(std::string_view name) {
  constexpr uint64_t kHostServerId = 9;
  const auto file = fv::ZaParseFileName(name, 0, kHostServerId);
  const auto rebuilt = file ? fv::ZaBuildFileName(*file) : std::nullopt;
  if (!rebuilt) return;
  FV_CHECK(rebuilt->size() == name.size());
  FV_CHECK(fv::ZaParseFileName(*rebuilt, 0, kHostServerId) == file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(data, data + size);
  CheckName(text);
  static_cast<void>(fv::ParseDatPath(text));
  static_cast<void>(fv::ParseIdxPath(text));

  // Chance alone would seldom give so many digits in a row.
  for (char& c : text) c = static_cast<char>('0' + static_cast<uint8_t>(c) % 10);
  for (const char* extension : {".d", ".i", ".t"}) CheckName(text + extension);
  return 0;
}
