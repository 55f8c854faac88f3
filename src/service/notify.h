// What the service manager hears from a run under systemd, by its notify
// protocol spoken directly (sd_notify(3)): each message one datagram of
// "KEY=VALUE" lines to the AF_UNIX socket that $NOTIFY_SOCKET names, a path
// or "@name" for an abstract one. No library: one socket, one sendto() per
// message. Without $NOTIFY_SOCKET nothing is sent.
//
//   notify_address(text)   the socket address $NOTIFY_SOCKET names; nullopt
//                          for an empty, relative or over-long one
//   Notifier               the socket; send(message) is one datagram
//   watchdog_interval_ns(usec, pid, self)
//                          how often to send WATCHDOG=1: half of
//                          $WATCHDOG_USEC, when $WATCHDOG_PID is unset or
//                          names this process; 0 for no watchdog
//   status_text(...)       STATUS= for systemctl status: the phase and what
//                          it waits for ("contact: no answer to "?" for
//                          40 s", "acquiring, 12,345 readings")
//   history_text(note)     "history: reading 3 of 7 files", added to the
//                          status while the monitor reads the record back
//   ServiceNotes           READY=1 once the port is open (ready()); then, from
//                          the main thread's waits (at_wait()): STATUS= when
//                          the phase changes, a command starts or ends or
//                          goes a second unanswered, and at most every 5 s
//                          besides,
//                          STOPPING=1 with the orderly stop, and WATCHDOG=1 at
//                          most once per interval. due_ms() says when the next
//                          WATCHDOG=1 falls due, so that a wait that would
//                          sleep without a bound wakes for it.
// Nothing is sent per line: a run at the line's rate sends one status every
// 5 s and its watchdog pings.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "readings.h"

namespace service {

struct NotifyAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
};
std::optional<NotifyAddress> notify_address(std::string_view text);

class Notifier {
 public:
  Notifier() = default;  // inactive: sends nothing
  explicit Notifier(const NotifyAddress& address);
  ~Notifier();
  Notifier(Notifier&& other) noexcept;
  Notifier& operator=(Notifier&& other) noexcept;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  bool active() const { return fd_ >= 0; }
  // One datagram; false when it did not go (no socket, or the manager has gone).
  bool send(std::string_view message) const;

 private:
  int fd_ = -1;
  NotifyAddress address_;
};

std::int64_t watchdog_interval_ns(const char* usec, const char* pid, pid_t self);

// COUNT with a comma between groups of three digits: "12,345".
std::string group_thousands(std::uint64_t count);
// The phase, the command it waits for (nullptr: none) and since when on the
// elapsed clock, NOW on that clock, the readings so far, and when the last
// data line came on that clock (0: none yet), which the phase silent shows
// ("acquiring: no data for 12 s").
std::string status_text(readings::Phase phase, const readings::PendingCommand* waiting, std::int64_t now_ns,
                        std::uint64_t readings_count, std::int64_t last_data_ns = 0);

std::string history_text(const readings::HistoryNote& note);

class ServiceNotes {
 public:
  ServiceNotes(Notifier notifier, std::int64_t watchdog_interval_ns);

  bool active() const { return notifier_.active(); }
  void ready(std::int64_t now_ns);
  void at_wait(std::int64_t now_ns);
  // Milliseconds until WATCHDOG=1 is due (0: now), -1 without a watchdog.
  int due_ms(std::int64_t now_ns) const;

  // How often the status is sent again while the phase stays the same.
  static constexpr std::int64_t status_every_ns = 5'000'000'000;

 private:
  std::string current_status(std::int64_t now_ns) const;
  // What a new status is sent at once for: the phase, the command waited
  // for, and whether it has gone a second unanswered.
  std::string status_key(std::int64_t now_ns) const;

  Notifier notifier_;
  std::int64_t watchdog_ns_;
  std::int64_t last_ping_ns_ = 0;
  std::int64_t last_status_ns_ = 0;
  std::string last_status_;
  std::string last_key_;
  bool stopping_sent_ = false;
};

}  // namespace service
