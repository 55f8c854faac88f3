/*
 * Gathers what is known about the run in one shared hub and hands it on in two ways: pushed to the
 * registered sinks as it happens, or pulled as a copy by snapshot(). The note functions that
 * change the hub's state or its sinks and probes do so under one mutex, and sinks are called with
 * it still held. Line counts and the current phase are also kept in atomics, so they can be bumped
 * or read without that mutex. The holding flags, the pending command and the last reading time are
 * plain variables with no lock, which ties them to one thread.
 */
#include "readings.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace readings {

namespace {

std::int64_t clock_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Taken while the program loads, before main: "since the program started".
const std::int64_t g_start_mono = clock_ns(CLOCK_MONOTONIC);
const std::int64_t g_start_unix = clock_ns(CLOCK_REALTIME);

// Indexed by the numeric value of Phase, so the order here must follow the enumerators. A phase
// added without a name leaves a null pointer in the last place.
constexpr const char* phase_names[phase_count] = {
    "contact",   "data_mode",      "self_test",        "setup",  "prompt",           "acquiring",
    "silent",    "stopping",       "wrong_instrument", "halted", "self_test_failed", "signal",
    "no_answer", "stop_abandoned",
};

// The mutex guards state, sinks and both probes. The line counts in state.counters stay 0 here;
// snapshot() fills them in its copy.
struct Hub {
  std::mutex mutex;
  State state;
  // The line counts are bumped for every line the program reads, by its
  // thread alone: counts of their own outside the mutex, filled into a
  // snapshot like the probes' figures.
  std::atomic<std::uint64_t> data_lines{0};
  std::atomic<std::uint64_t> reply_lines{0};
  std::atomic<std::uint64_t> rejected_lines{0};
  std::atomic<std::uint64_t> held_lines{0};
  std::vector<Sink*> sinks;
  std::function<std::uint64_t()> dropped_probe;
  std::function<RecorderCounters()> recorder_probe;
};

// Never destroyed: HTTP threads may still read while the process exits.
Hub& hub() {
  static Hub* const h = [] {
    auto* fresh = new Hub;
    fresh->state.started_unix_ns = g_start_unix;
    return fresh;
  }();
  return *h;
}

// Finds or creates the channel's entry, keeping the list sorted by number: with 2 and 5 present,
// asking for 3 stops at 5 and inserts before it. The caller holds the mutex, and the reference
// lasts only until the next insertion.
ChannelState& channel_entry(State& s, int channel) {
  auto it = std::lower_bound(s.channels.begin(), s.channels.end(), channel,
                             [](const ChannelState& c, int n) { return c.channel < n; });
  if (it == s.channels.end() || it->channel != channel) {
    ChannelState fresh;
    fresh.channel = channel;
    it = s.channels.insert(it, fresh);
  }
  return *it;
}

}  // namespace

const char* phase_name(Phase p) {
  const int i = static_cast<int>(p);
  return (i >= 0 && i < phase_count) ? phase_names[i] : "unknown";
}

// Relies on the enum's order: everything from halted on counts as an end, so a new running phase
// must go before it.
bool phase_is_end(Phase p) { return static_cast<int>(p) >= static_cast<int>(Phase::halted); }

// The view points into setup and must not outlive it.
std::string_view label_of(const Setup& setup, int channel) {
  if (channel < 1 || channel > channel_count) return {};
  return setup.labels[static_cast<std::size_t>(channel - 1)];
}

// Cuts only spaces: "AB  " has its last other character at 1, so 2 characters remain. Blank or
// empty text gives an empty view.
std::string_view trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::int64_t unix_now_ns() { return clock_ns(CLOCK_REALTIME); }
std::int64_t elapsed_now_ns() { return clock_ns(CLOCK_MONOTONIC) - g_start_mono; }

namespace {
std::atomic<Phase> g_phase{Phase::contact};
}  // namespace

Phase current_phase() { return g_phase.load(std::memory_order_relaxed); }

namespace {
// The program's thread only (readings.h).
bool g_holding = false;
// Independent of g_holding: either flag alone holds lines back, and hold_back(false) does not
// clear this one.
bool g_before_setup = false;
std::int64_t g_last_reading_ns = 0;
}  // namespace

void hold_back(bool on) { g_holding = on; }
bool holding_back() { return g_holding; }
void hold_until_setup() { g_before_setup = true; }
std::int64_t last_reading_ns() { return g_last_reading_ns; }

// Ask once per data line, since each call that returns true adds to the count.
bool hold_data_line() {
  if (!g_holding && !g_before_setup) return false;
  hub().held_lines.fetch_add(1, std::memory_order_relaxed);
  return true;
}

namespace {
std::optional<PendingCommand> g_command;
}  // namespace

void note_command(std::string_view payload) { g_command = PendingCommand{std::string(payload), elapsed_now_ns()}; }
void note_command_done() { g_command.reset(); }
const std::optional<PendingCommand>& pending_command() { return g_command; }

void note_phase(Phase p) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  g_phase.store(p, std::memory_order_relaxed);
  // Noting the same phase again stops here, so sinks hear only changes.
  if (h.state.phase == p) return;
  h.state.phase = p;
  for (Sink* sink : h.sinks) sink->on_phase(p);
}

void note_self_test(const SelfTest& t) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.state.self_test = t;
}

void note_setup(const Setup& s) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.state.setup = s;
  g_before_setup = false;
}

// Both stamps are taken before the mutex, so waiting for it does not shift them. A reading without
// a channel still gets a number and reaches the sinks, but updates no channel entry.
void note_reading(std::optional<int> channel, std::optional<double> temperature_K,
                  std::optional<double> frequency_Hz) {
  Reading r;
  r.unix_ns = unix_now_ns();
  r.elapsed_ns = elapsed_now_ns();
  r.channel = channel;
  r.temperature_K = temperature_K;
  r.frequency_Hz = frequency_Hz;
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  State& s = h.state;
  r.seq = ++s.last_seq;
  s.last_reading_elapsed_ns = r.elapsed_ns;
  g_last_reading_ns = r.elapsed_ns;
  if (channel) {
    ChannelState& c = channel_entry(s, *channel);
    ++c.count;
    c.last = r;
  }
  // Points into the guarded state, so a sink may use it only during the call.
  const Setup* setup = s.setup ? &*s.setup : nullptr;
  for (Sink* sink : h.sinks) sink->on_reading(r, setup);
}

void note_line(LineKind kind) {
  Hub& h = hub();
  switch (kind) {
    case LineKind::data: h.data_lines.fetch_add(1, std::memory_order_relaxed); break;
    case LineKind::reply: h.reply_lines.fetch_add(1, std::memory_order_relaxed); break;
    case LineKind::rejected: h.rejected_lines.fetch_add(1, std::memory_order_relaxed); break;
  }
}

void note_retry() {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  ++h.state.counters.command_retries;
}

State snapshot() {
  Hub& h = hub();
  std::function<std::uint64_t()> dropped;
  std::function<RecorderCounters()> recorder;
  State copy;
  {
    std::lock_guard guard(h.mutex);
    copy = h.state;
    copy.taken_elapsed_ns = elapsed_now_ns();
    dropped = h.dropped_probe;
    recorder = h.recorder_probe;
  }
  // The probes read their own atomics; they run outside the mutex so that a
  // probe can never hold up the program's thread.
  copy.counters.data_lines = h.data_lines.load(std::memory_order_relaxed);
  // Loaded after the mutex is released, so the counts can include lines newer than the copied
  // state.
  copy.counters.reply_lines = h.reply_lines.load(std::memory_order_relaxed);
  copy.counters.rejected_lines = h.rejected_lines.load(std::memory_order_relaxed);
  copy.counters.held_lines = h.held_lines.load(std::memory_order_relaxed);
  if (dropped) copy.counters.dropped_bytes = dropped();
  if (recorder) copy.recorder = recorder();
  return copy;
}

// The hub keeps the bare pointer and does not own it, so the sink must be removed before it is
// destroyed. A sink added twice is called twice.
void add_sink(Sink* sink) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.sinks.push_back(sink);
}

// Takes out every entry for the sink. Callbacks run under the same mutex, so none is still running
// once this returns; calling it from inside a callback would lock that mutex twice.
void remove_sink(Sink* sink) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  std::erase(h.sinks, sink);
}

void set_dropped_probe(std::function<std::uint64_t()> probe) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.dropped_probe = std::move(probe);
}

std::optional<RecorderCounters> recorder_counters() {
  Hub& h = hub();
  std::function<RecorderCounters()> recorder;
  {
    std::lock_guard guard(h.mutex);
    recorder = h.recorder_probe;
  }
  if (!recorder) return std::nullopt;
  return recorder();
}

void set_recorder_probe(std::function<RecorderCounters()> probe) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.recorder_probe = std::move(probe);
}

void note_history(const HistoryNote& note) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  // The note's own since_s is ignored and the stored one kept, so the two writers do not overwrite
  // each other's part.
  const auto since = h.state.history.since_s;
  h.state.history = note;
  h.state.history.since_s = since;
}

void note_history_since(std::optional<std::int64_t> since_s) {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.state.history.since_s = since_s;
}

HistoryNote history_note() {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  return h.state.history;
}

void reset() {
  Hub& h = hub();
  std::lock_guard guard(h.mutex);
  h.state = State{};
  // A fresh State has 0 here, so the start time is put back; the elapsed clock's origin is
  // unchanged too.
  h.state.started_unix_ns = g_start_unix;
  h.data_lines = 0;
  h.reply_lines = 0;
  h.rejected_lines = 0;
  h.held_lines = 0;
  g_holding = false;
  g_before_setup = false;
  g_last_reading_ns = 0;
  g_phase.store(Phase::contact);
  g_command.reset();
  h.sinks.clear();
  h.dropped_probe = nullptr;
  h.recorder_probe = nullptr;
}

}  // namespace readings
