#pragma once

namespace fv {

// Writes through an out pointer that the host may have left null.
template <class Out, class Value>
void SetIfGiven(Out* out, const Value& value) {
  if (out != nullptr) *out = static_cast<Out>(value);
}

}  // namespace fv
