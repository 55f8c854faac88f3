/*
 * Describes the run's state as text and sends it as datagrams to the service manager.
 * notify_address() and watchdog_interval_ns() turn settings given as strings into an address and
 * an interval, which ServiceNotes works with. ready() sends the first message and stores the
 * baseline; at_wait() then compares the current state with it and sends what has changed or fallen
 * due. The state is read afresh from readings at each call, and a failed send is not repeated.
 */
#include "notify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "eintr.h"
#include "outcome.h"

namespace service {

std::optional<NotifyAddress> notify_address(std::string_view text) {
  NotifyAddress a;
  a.addr.sun_family = AF_UNIX;
  // An abstract name keeps its length exactly, without a terminating NUL; a
  // path needs room for one.
  const bool abstract = !text.empty() && text.front() == '@';
  if (text.empty() || (!abstract && text.front() != '/') || text.size() >= sizeof a.addr.sun_path)
    return std::nullopt;
  // A NUL inside would end a path early and name a different socket.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(a.addr.sun_path, text.data(), text.size());
  if (abstract) a.addr.sun_path[0] = '\0';
  // The length decides where an abstract name ends: "@abc" counts 4 bytes, its '@' replaced by a
  // zero byte, while "/run/x" counts 6 and its NUL.
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (abstract ? 0 : 1));
  return a;
}

// If socket() fails, fd_ is -1 and the object behaves as an inactive one.
Notifier::Notifier(const NotifyAddress& address)
    : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), address_(address) {}

Notifier::~Notifier() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Notifier::Notifier(Notifier&& other) noexcept : fd_(std::exchange(other.fd_, -1)), address_(other.address_) {}

Notifier& Notifier::operator=(Notifier&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    address_ = other.address_;
  }
  return *this;
}

bool Notifier::send(std::string_view message) const {
  if (fd_ < 0) return false;
  const ssize_t n = pc::retry_eintr([&] {
    // The socket is never connected, so the address goes with each message.
    return ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address_.addr), address_.len);
  });
  return n == static_cast<ssize_t>(message.size());
}

namespace {
// The number must be the entire text: "12" is taken, but "12x", " 12", an empty string or a value
// too large for T gives nullopt.
template <typename T>
std::optional<T> whole(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view s(text);
  T v{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::int64_t watchdog_interval_ns(const char* usec, const char* pid, pid_t self) {
  // An empty PID counts as unset; one that does not parse turns the watchdog off.
  if (pid && *pid) {
    const auto owner = whole<long long>(pid);
    if (!owner || *owner != self) return 0;  // meant for another process
  }
  const auto us = whole<std::uint64_t>(usec);
  // Up to a day: anything longer is no watchdog a wait needs to wake for.
  if (!us || *us == 0 || *us > 86'400'000'000ULL) return 0;
  // Microseconds to nanoseconds, then halved: 30,000,000 gives 15 s. The cap of a day keeps the
  // product far inside 64 bits.
  return static_cast<std::int64_t>(*us) * 1000 / 2;
}

std::string group_thousands(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an inserted comma does not shift the places still to come: "1234567"
  // gets one at 4, then at 1.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

namespace {
const char* phase_words(readings::Phase p) {
  using readings::Phase;
  // With no default case, a compiler can warn when a new phase lacks its words here.
  switch (p) {
    case Phase::contact: return "contact";
    case Phase::data_mode: return "data mode";
    case Phase::self_test: return "self-test";
    case Phase::setup: return "setup record";
    case Phase::prompt: return "waiting for a key";
    case Phase::acquiring: return "acquiring";
    case Phase::silent: return "acquiring";
    case Phase::stopping: return "stopping";
    case Phase::wrong_instrument: return "another instrument behind the port, its data held back";
    case Phase::halted: return "instrument halted";
    case Phase::self_test_failed: return "self-test failed";
    case Phase::signal: return "ended by a signal";
    case Phase::no_answer: return "ended: the instrument did not answer";
    case Phase::stop_abandoned: return "stop abandoned";
  }
  return "unknown";
}
}  // namespace

std::string status_text(readings::Phase phase, const readings::PendingCommand* waiting, std::int64_t now_ns,
                        std::uint64_t readings_count, std::int64_t last_data_ns) {
  std::string text = phase_words(phase);
  // The order of these tests sets what wins: an end phase hides a pending command, and so does
  // silence.
  if (readings::phase_is_end(phase)) return text;
  if (phase == readings::Phase::silent) {
    // The instrument is asked again meanwhile: the silence is what matters.
    if (last_data_ns <= 0) return text + ": no data yet";
    return text + ": no data for " + std::to_string((now_ns - last_data_ns) / 1'000'000'000) + " s";
  }
  if (waiting) {
    const std::int64_t s = (now_ns - waiting->since_ns) / 1'000'000'000;
    const std::string command = command_text(waiting->payload);
    // The same one-second limit is used in status_key(), so the key changes at the moment this
    // wording does.
    if (s >= 1) return text + ": no answer to " + command + " for " + std::to_string(s) + " s";
    return text + ": waiting for the answer to " + command;
  }
  if (phase == readings::Phase::acquiring) return text + ", " + group_thousands(readings_count) + " readings";
  return text;
}

std::string history_text(const readings::HistoryNote& note) {
  return "history: reading " + std::to_string(note.file) + " of " + std::to_string(note.files) + " files";
}

// The second initialiser reads notifier_, not the moved-from parameter, so notifier_ must stay
// declared before watchdog_ns_.
ServiceNotes::ServiceNotes(Notifier notifier, std::int64_t watchdog_interval_ns)
    : notifier_(std::move(notifier)), watchdog_ns_(notifier_.active() ? watchdog_interval_ns : 0) {}

std::string ServiceNotes::current_status(std::int64_t now_ns) const {
  const auto& waiting = readings::pending_command();
  // The count is shown in the acquiring phase alone, so other phases skip the snapshot.
  const std::uint64_t count =
      readings::current_phase() == readings::Phase::acquiring ? readings::snapshot().counters.data_lines : 0;
  std::string text = status_text(readings::current_phase(), waiting ? &*waiting : nullptr, now_ns, count,
                                 readings::last_reading_ns());
  if (const auto recorder = readings::recorder_counters(); recorder && recorder->stalled)
    text += "; record stalled, " + group_thousands(recorder->rows_waiting) + " rows waiting";
  if (const readings::HistoryNote h = readings::history_note(); h.reading) text += "; " + history_text(h);
  return text;
}

void ServiceNotes::ready(std::int64_t now_ns) {
  if (!active()) return;
  // Key, text and times are stored here so that the next at_wait() does not repeat this status;
  // the first watchdog interval also runs from here.
  last_key_ = status_key(now_ns);
  last_status_ = current_status(now_ns);
  last_status_ns_ = last_ping_ns_ = now_ns;
  notifier_.send("READY=1\nSTATUS=" + last_status_ + (watchdog_ns_ > 0 ? "\nWATCHDOG=1" : ""));
}

// Holds what should trigger a status at once. A pending "X" changes from "-X" to "+X" after one
// second. The counts of readings and waiting rows are left out, since they would trigger a message
// at nearly every wait.
std::string ServiceNotes::status_key(std::int64_t now_ns) const {
  const auto& waiting = readings::pending_command();
  std::string key(1, static_cast<char>(readings::current_phase()));
  if (waiting) key += (now_ns - waiting->since_ns >= 1'000'000'000 ? "+" : "-") + waiting->payload;
  if (const auto recorder = readings::recorder_counters(); recorder && recorder->stalled) key += "!";
  if (const readings::HistoryNote h = readings::history_note(); h.reading) key += "h" + std::to_string(h.file);
  return key;
}

void ServiceNotes::at_wait(std::int64_t now_ns) {
  if (!active()) return;
  std::string message;
  const readings::Phase phase = readings::current_phase();
  std::string key = status_key(now_ns);
  // The key is cheap to compare; the full text is built when the key differs or the period has run
  // out.
  if (key != last_key_ || now_ns - last_status_ns_ >= status_every_ns) {
    std::string status = current_status(now_ns);
    // Entering the stopping phase changes the key, so this branch is reached without waiting for
    // the period. The flag keeps the message to one per run.
    if (phase == readings::Phase::stopping && !stopping_sent_) {
      stopping_sent_ = true;
      message = "STOPPING=1\n";
    }
    if (status != last_status_) message += "STATUS=" + status + "\n";
    last_key_ = std::move(key);
    last_status_ = std::move(status);
    last_status_ns_ = now_ns;
  }
  if (watchdog_ns_ > 0 && now_ns - last_ping_ns_ >= watchdog_ns_) {
    message += "WATCHDOG=1\n";
    // Set to now, not moved on by one interval, so a late wait sends one ping and not a burst.
    last_ping_ns_ = now_ns;
  }
  if (message.empty()) return;
  // Each part ends in a newline; the last one is dropped before sending.
  message.pop_back();
  notifier_.send(message);
}

int ServiceNotes::due_ms(std::int64_t now_ns) const {
  if (watchdog_ns_ <= 0) return -1;
  const std::int64_t left = last_ping_ns_ + watchdog_ns_ - now_ns;
  if (left <= 0) return 0;
  // Rounded up so that at_wait() finds the ping due when the wait ends: 1.2 ms left gives 2.
  return static_cast<int>((left + 999'999) / 1'000'000);
}

}  // namespace service
