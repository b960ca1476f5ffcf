#ifndef HOSTPREP_FUZZ_FUZZ_CHECK_H_
#define HOSTPREP_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hostprep::fuzz {

// A broken property is a finding: say which one and abort, so libFuzzer keeps the input.
inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace hostprep::fuzz

#endif  // HOSTPREP_FUZZ_FUZZ_CHECK_H_
