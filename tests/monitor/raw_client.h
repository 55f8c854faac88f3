// RawClient: a TCP client that sends exactly the bytes it is given, from a
// chosen loopback source address, for the requests no HTTP library sends
// (slow headers, floods, NULs, pipelining, a half-close).
//
//   RawClient c(port, "127.0.0.5")   connected (ok() says whether)
//   c.send(bytes)                     false once the server has closed
//   c.shut_write()                    half-close: the request is all there is
//   c.read_all(timeout)               what came until the server closed (closed()
//                                     then true) or TIMEOUT passed
//   c.read_until(marker, timeout)     what came up to MARKER, and no more
//   c.wait_closed(timeout)            reads (and drops) until the server closes
//   descriptors_left()                descriptors this process may still open:
//                                     its limit (the soft one raised to the
//                                     hard one, as the server does) less
//                                     those open
//   process_rss_mib()                 this process's resident memory
//   rss_bound_mib                     how much the program may grow under any
//                                     number of clients; none under a
//                                     sanitizer, whose allocator keeps freed
//                                     memory (quarantine) and shadows it
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace rawtest {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

class RawClient {
 public:
  explicit RawClient(int port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return ok_; }
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }

  std::string read_all(milliseconds timeout, bool keep = true) {
    std::string out;
    const auto end = steady::now() + timeout;
    char buf[65536];
    while (!closed_) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - steady::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      if (keep) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // What came until MARKER was among it (or the server closed, or TIMEOUT).
  std::string read_until(std::string_view marker, milliseconds timeout) {
    std::string out;
    const auto end = steady::now() + timeout;
    while (!closed_ && out.find(marker) == std::string::npos && steady::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char c;
      const ssize_t n = ::recv(fd_, &c, 1, 0);  // a byte at a time: nothing past MARKER is taken
      if (n <= 0)
        closed_ = true;
      else
        out += c;
    }
    return out;
  }
  bool wait_closed(milliseconds timeout) {
    read_all(timeout, false);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double rss_bound_mib = 1e9;
#else
inline constexpr double rss_bound_mib = 64;
#endif

inline std::size_t descriptors_left() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  return r.rlim_cur > open ? static_cast<std::size_t>(r.rlim_cur) - open : 0;
}

inline double process_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace rawtest
