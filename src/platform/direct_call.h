// Waits and reads that go to the kernel directly. The C library's poll and
// read are cancellation points, and their wrappers cost more than the call
// itself on paths taken for every write the line delivers (the wait point's
// poll and the line's read, the key check). No thread of the program is ever
// cancelled, so nothing is lost. Both fail as the library calls do: -1 with
// errno set.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace pc {

// poll(fds, n, timeout_ms): a negative timeout waits without bound.
inline int poll_direct(pollfd* fds, nfds_t n, int timeout_ms) {
  if (timeout_ms < 0) return static_cast<int>(::syscall(SYS_ppoll, fds, n, nullptr, nullptr, 0));
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  return static_cast<int>(::syscall(SYS_ppoll, fds, n, &ts, nullptr, 0));
}

inline ssize_t read_direct(int fd, void* buf, std::size_t n) {
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buf, n));
}

}  // namespace pc
