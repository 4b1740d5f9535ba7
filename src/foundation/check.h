#pragma once

#include <type_traits>

// Stops the process when the library's own bookkeeping is broken. Never for anything that a host,
// a file or a database can cause.
#define FV_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fv::CheckFailed(#condition, __FILE__, __LINE__))

namespace fv {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// For checks too slow for a release build: `if constexpr (kDebugChecks) FV_CHECK(...)`.
#ifdef NDEBUG
inline constexpr bool kDebugChecks = false;
#else
inline constexpr bool kDebugChecks = true;
#endif

// Runs `body` where no exception may pass: in an export, or around one piece of a worker's work.
// An exception gives the zero of the result's type (false, 0, null).
template <class Body>
auto Guarded(Body&& body) noexcept -> std::invoke_result_t<Body> {
  try {
    return body();
  } catch (...) {
    return std::invoke_result_t<Body>();
  }
}

}  // namespace fv
