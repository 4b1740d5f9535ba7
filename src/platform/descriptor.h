// Helpers for the layer's own use of file descriptors.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file.h"

namespace fv::platform {

// Closes its descriptor, if it has one.
class Descriptor {
 public:
  explicit Descriptor(int number) : m_number(number) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_number >= 0) close(m_number);
  }

  explicit operator bool() const { return m_number >= 0; }
  int Get() const { return m_number; }
  int Release() { return std::exchange(m_number, -1); }

 private:
  int m_number;
};

// Repeats a system call that a signal interrupted.
template <class Call>
auto Uninterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// The outcome of a call that returns 0 or sets errno.
inline Status StatusOf(int result) { return result == 0 ? Status() : FromErrno(errno); }

inline FileId IdOf(const struct stat& facts) { return {facts.st_dev, facts.st_ino}; }

std::string ParentOf(const std::string& path);

// The error of the call on `path` that just failed, telling a missing file from a missing folder.
SystemError PathError(const std::string& path);

}  // namespace fv::platform
