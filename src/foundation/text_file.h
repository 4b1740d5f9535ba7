// Files of text: UTF-8, written with CR LF and read with either line end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/text.h"
#include "platform/file.h"

namespace fv {

// Buffered. The first failure sticks: later text is dropped, and Close reports it.
class TextWriter {
 public:
  enum class Start { kEmpty, kAtEnd };

  // Creates the file when it is missing.
  static Result<TextWriter> Open(const std::string& path, Start start = Start::kEmpty,
                                 platform::Links links = platform::Links::kRefuse);

  TextWriter(TextWriter&&) = default;
  TextWriter& operator=(TextWriter&&) = delete;
  ~TextWriter();

  // Each '\n' is written as CR LF.
  void Write(std::string_view text);
  void Print(const char* format, ...) FV_PRINTF(2, 3);

  // The size of the file once all is written.
  uint64_t Size() const { return m_offset + m_pending.size(); }

  Status Sync();
  Status Close();

 private:
  TextWriter(platform::File file, uint64_t offset) : m_file(std::move(file)), m_offset(offset) {}

  void Flush();

  platform::File m_file;
  uint64_t m_offset;
  std::string m_pending;
  Status m_status;
};

// Shows `visit` each line, without its line end, until it returns false.
Status ForEachLine(const std::string& path, const std::function<bool(std::string_view)>& visit);

}  // namespace fv
