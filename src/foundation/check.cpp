/*
 * Prints the failed condition and its place to stderr, then aborts without returning.
 */
#include "foundation/check.h"

#include <cstdio>
#include <cstdlib>

namespace fv {

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "framevault: %s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fv
