// The one place where an interrupted system call is retried.
#pragma once

#include <cerrno>

namespace pc {

// Calls f() again for as long as it fails with EINTR; returns its result.
template <class F>
auto retry_eintr(F&& f) {
  for (;;) {
    auto result = f();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace pc
