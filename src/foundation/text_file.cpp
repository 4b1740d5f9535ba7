#include "foundation/text_file.h"

#include <vector>

#include "foundation/bytes.h"

namespace fv {
namespace {

using platform::Access;
using platform::Creation;
using platform::File;
using platform::Sharing;

constexpr size_t kPieceBytes = 64 * kKiB;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

Result<TextWriter> TextWriter::Open(const std::string& path, Start start, platform::Links links) {
  const bool append = start == Start::kAtEnd;
  Result<File> file =
      append ? File::Open(path, {Access::kAppend, Sharing::kReadersAndWriters, Creation::kIfMissing,
                                 links})
             : File::Open(path, {Access::kWrite, Sharing::kReaders, Creation::kAlways, links});
  if (!file) return file.Error();
  const Result<uint64_t> size = append ? file->Size() : Result<uint64_t>(0);
  if (!size) return size.Error();
  return TextWriter(std::move(*file), *size);
}

TextWriter::~TextWriter() { static_cast<void>(Close()); }

void TextWriter::Write(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') m_pending += '\r';
    m_pending += c;
  }
  if (m_pending.size() >= kPieceBytes) Flush();
}

void TextWriter::Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatList(format, arguments);
  va_end(arguments);
  Write(text);
}

Status TextWriter::Sync() {
  Flush();
  if (m_status) m_status = m_file.Sync();
  return m_status;
}

Status TextWriter::Close() {
  if (!m_file.IsOpen()) return m_status;
  Flush();
  const Status closed = m_file.Close();
  if (m_status) m_status = closed;
  return m_status;
}

void TextWriter::Flush() {
  if (m_status && !m_pending.empty()) m_status = m_file.WriteAt(m_offset, AsBytes(m_pending));
  m_offset += m_pending.size();
  m_pending.clear();
}

Status ForEachLine(const std::string& path, const std::function<bool(std::string_view)>& visit) {
  const Result<File> file = File::Open(path);
  if (!file) return file.Error();
  std::vector<char> piece(kPieceBytes);
  std::string line;
  for (uint64_t offset = 0;;) {
    const Result<size_t> count = file->ReadSomeAt(offset, AsMutableBytes(std::span(piece)));
    if (!count) return count.Error();
    if (*count == 0) break;
    std::string_view text(piece.data(), *count);
    if (offset == 0 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    offset += *count;

    for (size_t end = text.find('\n'); end != text.npos; end = text.find('\n')) {
      if (!visit(WithoutCarriageReturn(line.append(text.substr(0, end))))) return {};
      line.clear();
      text.remove_prefix(end + 1);
    }
    line += text;
  }
  if (!line.empty()) visit(WithoutCarriageReturn(line));
  return {};
}

}  // namespace fv
