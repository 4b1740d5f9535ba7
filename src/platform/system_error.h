#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace fv {

// Why a system call failed. The numbers are fixed: hosts see them in results and in the logs.
enum class SystemError : uint32_t {
  kNone = 0,
  kFileNotFound = 2,
  kFolderNotFound = 3,
  kAccessDenied = 5,
  kOutOfResources = 14,  // memory or descriptors
  kOtherVolume = 17,
  kReadOnlyVolume = 19,
  kOther = 31,
  kSharingViolation = 32,
  kEndOfFile = 38,
  kInvalidParameter = 87,
  kDiskFull = 112,
  kFolderNotEmpty = 145,
  kAlreadyExists = 183,
  kPathTooLong = 206,
  kDeviceFailure = 1117,
};

// The error's number, for printing.
constexpr uint32_t Code(SystemError error) { return static_cast<uint32_t>(error); }

SystemError FromErrno(int number);

// The outcome of a call that gives no value: true when it succeeded.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(SystemError error) : m_error(error) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return m_error == SystemError::kNone; }
  SystemError Error() const { return m_error; }

 private:
  SystemError m_error = SystemError::kNone;
};

// A value, or why there is none. A failure that is not the system's has the error kNone.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(SystemError error) : m_error(error) {}   // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return m_value.has_value(); }
  SystemError Error() const { return m_error; }

  T& operator*() { return *m_value; }
  const T& operator*() const { return *m_value; }
  T* operator->() { return &*m_value; }
  const T* operator->() const { return &*m_value; }

 private:
  std::optional<T> m_value;
  SystemError m_error = SystemError::kNone;
};

}  // namespace fv
