#include "signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "eintr.h"
#include "exit.h"

namespace pc {

namespace {

// Touched by the signal handler: lock-free atomics only.
std::atomic<int> g_pending{0};
std::atomic<int> g_signal_write{-1};

// The read end of the self-pipe, made before the first signal can arrive.
int signal_read() {
  static const int fd = [] {
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    g_signal_write.store(p[1]);
    return p[0];
  }();
  return fd;
}

extern "C" void record_signal(int signo) {
  const int saved_errno = errno;
  int none = 0;
  g_pending.compare_exchange_strong(none, signo);  // the first one counts
  const int fd = g_signal_write.load();
  const unsigned char b = static_cast<unsigned char>(signo);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t r = ::write(fd, &b, 1);
  }
  errno = saved_errno;
}

// The program's thread's: set before the run, asked at its wait points.
bool (*g_signal_filter)(int) = nullptr;
// Set by the program's thread; the mutex keeps a late setter off the copy
// that an exit takes.
std::mutex g_on_signal_mutex;
std::function<void(int)> g_on_signal;

// What a crash puts back. Written by the program's thread before anything can
// crash on it; read only by crash_signal(), which must use async-signal-safe
// calls alone.
constexpr int crash_slots = 4;
struct CrashTermios {
  std::atomic<int> fd{-1};
  std::atomic<unsigned> order{0};  // later registrations are put back first
  termios saved{};
};
std::atomic<unsigned> g_crash_order{0};
CrashTermios g_crash_termios[crash_slots];
std::atomic<int> g_crash_text_fd{-1};
char g_crash_text[64];
std::atomic<std::size_t> g_crash_text_len{0};

extern "C" void crash_signal(int signo) {
  // Newest first, as the exit actions do: two settings saved for one
  // terminal (the keys' mode over the screen's) end with the oldest.
  unsigned below = ~0u;
  for (int n = 0; n < crash_slots; ++n) {
    CrashTermios* next = nullptr;
    for (CrashTermios& slot : g_crash_termios) {
      const unsigned order = slot.order.load();
      if (slot.fd.load() >= 0 && order < below && (!next || order > next->order.load())) next = &slot;
    }
    if (!next) break;
    below = next->order.load();
    ::tcsetattr(next->fd.load(), TCSANOW, &next->saved);
  }
  const int fd = g_crash_text_fd.load();
  const std::size_t len = g_crash_text_len.load();
  if (fd >= 0 && len > 0) {
    [[maybe_unused]] ssize_t r = ::write(fd, g_crash_text, len);
  }
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is not blocked in here (SA_NODEFER): this ends the process.
  ::raise(signo);
}

}  // namespace

void crash_restore_termios(int fd, const termios* saved) {
  for (CrashTermios& slot : g_crash_termios) {
    if (slot.fd.load() == fd) slot.fd.store(-1);
  }
  if (saved == nullptr) return;
  for (CrashTermios& slot : g_crash_termios) {
    if (slot.fd.load() != -1) continue;
    slot.saved = *saved;
    slot.order.store(++g_crash_order);
    slot.fd.store(fd);
    return;
  }
}

void crash_restore_output(int fd, std::string_view bytes) {
  g_crash_text_len.store(0);
  const std::size_t len = std::min(bytes.size(), sizeof g_crash_text);
  std::memcpy(g_crash_text, bytes.data(), len);
  g_crash_text_fd.store(fd);
  g_crash_text_len.store(len);
}

const std::vector<int>& ending_signals() {
  static const std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                        SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  return list;
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    signal_read();  // the self-pipe exists before the first signal can arrive
    struct sigaction sa {};
    sa.sa_handler = record_signal;
    sigemptyset(&sa.sa_mask);
    for (int signo : ending_signals()) ::sigaction(signo, &sa, nullptr);
    // A failed write (EPIPE, EFBIG) is handled where it happens.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signo : {SIGPIPE, SIGXFSZ}) ::sigaction(signo, &ignore, nullptr);
    struct sigaction crash {};
    crash.sa_handler = crash_signal;
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&crash.sa_mask);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signo, &crash, nullptr);
  });
}

int signal_fd() { return signal_read(); }

int pending_signal() { return g_pending.load(); }

void note_signal(int signo) { record_signal(signo); }

void on_signal(std::function<void(int signo)> handler) {
  std::lock_guard guard(g_on_signal_mutex);
  g_on_signal = std::move(handler);
}

void set_signal_filter(bool (*keep_running)(int signo)) { g_signal_filter = keep_running; }

void take_pending_signal() {
  const int signo = g_pending.load();
  if (signo == 0) return;
  if (exiting()) return;  // already on the way out
  unsigned char drain[64];
  while (retry_eintr([&] { return ::read(signal_read(), drain, sizeof drain); }) > 0) {
  }
  if (g_signal_filter && g_signal_filter(signo)) {
    g_pending.store(0);  // taken: the next signal counts again
    return;
  }
  if (!begin_exit()) return;
  std::function<void(int)> handler;
  {
    std::lock_guard guard(g_on_signal_mutex);
    handler = g_on_signal;
  }
  if (handler) handler(signo);
  exit_now(128 + signo);
}

}  // namespace pc
