/*
 * Turns blocked signals into data: the constructor blocks the set and opens a signalfd on it,
 * take() drains that, and the destructor restores the saved mask.
 */
#include "signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "eintr.h"

namespace sim {

sigset_t SignalWatch::watched() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  return set;
}

SignalWatch::SignalWatch() {
  const sigset_t set = watched();
  if (::sigprocmask(SIG_BLOCK, &set, &previous_) != 0)
    throw std::system_error(errno, std::generic_category(), "sigprocmask");
  fd_ = UniqueFd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) {
    // Saved first, since the sigprocmask call that undoes the block may overwrite errno.
    const int err = errno;
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    throw std::system_error(err, std::generic_category(), "signalfd");
  }
}

SignalWatch::~SignalWatch() {
  fd_.reset();
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

std::vector<int> SignalWatch::take() {
  std::vector<int> out;
  signalfd_siginfo info[8];
  for (;;) {
    const auto n = pc::retry_eintr([&] { return ::read(fd_.get(), info, sizeof info); });
    // The fd is non-blocking, so an empty queue ends the loop with -1. Repeats of one pending
    // signal merge: one SIGCHLD can stand for several children.
    if (n <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof info[0]; ++i)
      out.push_back(static_cast<int>(info[i].ssi_signo));
  }
  return out;
}

}  // namespace sim
