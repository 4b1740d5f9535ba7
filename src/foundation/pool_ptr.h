#pragma once

#include <cstdint>
#include <memory>

namespace fv {

// Anything that lends from numbered slots.
class Lender {
 public:
  virtual void Release(uint32_t slot, const void* lent) noexcept = 0;

 protected:
  ~Lender() = default;
};

struct ReturnToLender {
  Lender* lender = nullptr;
  uint32_t slot = 0;

  void operator()(const void* lent) const noexcept { lender->Release(slot, lent); }
};

// Something borrowed, which goes back when the handle is dropped. Must not outlive its pool.
// T may be incomplete.
template <class T>
using PoolPtr = std::unique_ptr<T, ReturnToLender>;

}  // namespace fv
