// auth: HTTP basic authentication against the web config's users, without
// stalling the HTTP thread.
//
// A bcrypt check costs some 40 ms at cost 10, and the HTTP thread serves
// every connection, so it never runs one: a credential not yet known is
// checked by a worker thread of its own (started with the first, at a low
// priority) while the request's connection waits (suspended), and the
// verdict is kept, keyed by a keyed hash (HMAC-SHA256, a random key made at
// start) of the whole Authorization header: never the password. A scraper
// that sends the same header every 15 s costs one bcrypt in all.
//
//   Gate(users)          the users, name and bcrypt hash
//   set_users(users)     a reloaded list: the kept verdicts are dropped
//   check(header, peer, waiter)
//       pass     a good credential, known
//       refuse   none, not Basic, malformed, or a known wrong one: 401
//       limited  PEER has failed too often of late, or the worker's queue
//                is full: 429 with Retry-After, no bcrypt
//       pending  handed to the worker; the caller suspends the connection
//                and calls check again, with the same WAITER (the
//                caller's handle of that request, one per request), once
//                finished() gives it back
//   retry_after_s()      for the 429's Retry-After
//   finished()           the waiters whose check is done (HTTP thread)
//   wake_fd()            readable while finished() has waiters: watched
//                        by the HTTP thread's wait
//   stop()               ends the worker (bounded by one check); the
//                        waiters whose check never ran come back from
//                        finished()
//   checks_run()         the bcrypt checks done so far (for tests)
//
//   parse_basic(header)  the name and password of a Basic header, as check
//                        reads them (no bcrypt, no state)
//
// check, finished and stop are called from the HTTP thread only (check and
// finished never block: the queue's mutex is held for a push or a swap);
// set_users may be called from any thread. After stop, a credential not yet
// known is `limited`.
//
// Names are compared in constant time; an unknown name costs a bcrypt all
// the same (against a hash of no user), so the answer's time tells nothing
// of which names exist. Failures are counted per address (IPv6 by its /64)
// over a sliding window; past the bound the address gets 429 without a
// check until the window has passed. A wrong credential counts as its check
// ends, for each request that waited on it, even if the client has gone;
// that request's second check answers 401 and counts nothing more.
#pragma once

#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monitor {

namespace auth_limits {
using namespace std::chrono_literals;
inline constexpr std::size_t failures_per_peer = 10;  // within `failure_window`
inline constexpr auto failure_window = 10s;
inline constexpr std::size_t queue = 16;       // checks waiting for the worker
inline constexpr std::size_t verdicts = 1024;  // kept verdicts, good and bad
inline constexpr std::size_t peers = 4096;     // addresses whose failures are counted
inline constexpr std::size_t header = 1024;    // longest Authorization header read
}  // namespace auth_limits

// A decoded credential or a password, wiped when it goes. Held in a vector,
// so a move hands over the buffer and leaves no copy behind.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t size) : bytes_(size) {}
  Secret(Secret&&) noexcept = default;
  Secret& operator=(Secret&& other) noexcept {
    wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  void wipe() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  }
  std::vector<char> bytes_;
};

// A credential from "Basic TOKEN" as the gate reads it: the scheme in any
// letter case, one or more spaces, then the strict base64 (whole groups of
// four, '=' only at the end, no bits left over) of "name:password", at most
// auth_limits::header bytes in all. Nullopt when malformed, with no colon,
// or with a NUL in the text. TEXT holds the decoded bytes and a NUL after
// them; the name is before the first colon, the password after it.
struct BasicCredential {
  Secret text;
  std::size_t colon = 0;
  std::string_view name() const { return {text.data(), colon}; }
  std::string_view password() const { return {text.data() + colon + 1, text.size() - colon - 2}; }
};
std::optional<BasicCredential> parse_basic(std::string_view header);

class Gate {
 public:
  using Users = std::vector<std::pair<std::string, std::string>>;
  // The bounds, auth_limits' by default; tests make them small.
  struct Limits {
    std::size_t failures_per_peer = auth_limits::failures_per_peer;
    std::chrono::steady_clock::duration failure_window = auth_limits::failure_window;
    std::size_t queue = auth_limits::queue;
    std::size_t verdicts = auth_limits::verdicts;
    std::size_t peers = auth_limits::peers;
  };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Gate(Users users) : Gate(std::move(users), Limits{}) {}
  // CLOCK (the steady clock if empty) times the failures' window.
  Gate(Users users, Limits limits, Clock clock = {});
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void set_users(Users users);

  enum class Verdict { pass, refuse, limited, pending };
  Verdict check(std::string_view authorization, const sockaddr* peer, void* waiter);
  int retry_after_s() const;
  std::vector<void*> finished();
  int wake_fd() const;
  void stop();
  std::size_t checks_run() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace monitor
