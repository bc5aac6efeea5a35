// The kernel a dispatch runs: the first of `kernels` (the preferred first)
// that this processor has, or the one the environment variable `variable`
// names, to measure what a processor without the higher ones would get. A
// kernel has a `name` and says whether it is `available()`.
#pragma once

#include <cstdlib>
#include <span>
#include <string_view>

template <typename Kernel>
const Kernel& choose_kernel(std::span<const Kernel> kernels, const char* variable) {
  const char* asked = std::getenv(variable);
  std::string_view wanted = asked ? asked : "";
  for (const Kernel& each : kernels)
    if (each.available() && each.name == wanted) return each;
  for (const Kernel& each : kernels)
    if (each.available()) return each;
  return kernels[0];
}
