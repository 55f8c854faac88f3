// --log against the simulator with every fault it has, and the simulator's
// --replay of that log against the program: the log holds every frame both
// sides saw, and the replay brings back the same rows, the same exit status
// and the same frames.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "demo_run.h"
#include "layout.h"
#include "log_format.h"
#include "replay.h"

namespace systest {
namespace {

using framelog::Entry;
using framelog::Kind;

std::vector<Entry> entries(const std::string& path) {
  const std::string text = read_file(path);
  const auto r = framelog::read_log(text);
  EXPECT_TRUE(r.errors.empty()) << path << ": " << r.errors.front();
  for (const char c : text) {
    EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\n') << path << ": byte " << int(static_cast<unsigned char>(c));
    if (!((c >= 0x20 && c <= 0x7E) || c == '\n')) break;
  }
  return r.entries;
}

// The frames one way, as "bytes" and line end, times aside.
std::vector<std::string> frames(const std::vector<Entry>& log, Kind kind) {
  std::vector<std::string> out;
  for (const auto& e : log)
    if (e.kind == kind) out.push_back(e.bytes + std::string(framelog::end_bytes(e.end)));
  return out;
}

// Every byte the instrument's side of a log says went over the line.
std::string instrument_bytes(const std::string& path) {
  std::string wire;
  for (const auto& item : sim::make_replay_script(read_file(path), path).items)
    if (!item.from_host) wire += item.bytes;
  return wire;
}

// A and B the same, but that the LF of the last line may be missing from one
// of them: the program closes the port 10 ms after it took the HALT reply,
// and an LF later than that never reaches it (nor its log).
template <typename T>
void expect_same_but_a_late_lf(T a, T b) {
  const auto cut = [](T& t) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (t.ends_with("\r\n")) t.pop_back();
    } else {
      if (!t.empty() && t.back().ends_with("\r\n")) t.back().pop_back();
    }
  };
  if (a == b) return;
  cut(a);
  cut(b);
  EXPECT_EQ(a, b);
}

// A data line in a log of the program's side holds the noise before it (the
// program took them as one line), so one is found after that too.
bool data_line(const std::string& text) { return text.find("D ") != std::string::npos; }

int data_lines_sent(DemoRun& run) {
  const auto f = run.frames();
  return static_cast<int>(
      std::count_if(f.begin(), f.end(), [](const Frame& x) { return !x.received && data_line(x.text); }));
}

// A headless run that acquires until SIGTERM once DATA lines went out.
int stop_after(DemoRun& run, int data) {
  EXPECT_TRUE(wait_until([&] { return data_lines_sent(run) >= data; }, 30s)) << "no data lines";
  const auto pid = run.pid();
  if (pid) ::kill(*pid, SIGTERM);
  const auto status = run.wait_exit(30s);
  EXPECT_TRUE(status) << "the run did not end";
  return status.value_or(-1);
}

TEST(FrameLog, AFaultyRunIsLoggedBothSidesAndItsReplayComesOutTheSame) {
  const std::vector<std::string> faults = {"--silent", "1",   "--wrong-reply", "2",      "--bad-crc", "0.2",
                                           "--noise",  "0.2", "--long-line",   "--seed", "7"};
  TempDir dir;
  const std::string log = dir.file("field.log");
  DemoRun field(RunConfig().sim(faults).args({"--headless", "--log", log}).output_to_file().errors_to_file());
  const int status = stop_after(field, 30);
  EXPECT_EQ(status, 0) << field.err();

  const auto demo = entries(log);
  const auto sim = entries(field.file("sim.log"));
  // Both sides saw the same frames: each command as sent, each line the
  // instrument sent (noise and a line over 255 characters included) as the
  // program took it, with its line end as it came.
  EXPECT_EQ(frames(demo, Kind::host), frames(sim, Kind::host));
  std::string sent;
  for (const auto& f : frames(sim, Kind::instr)) sent += f;
  expect_same_but_a_late_lf(instrument_bytes(log), sent);
  // What the faults look like from the program's side.
  const auto has = [&](auto pred) { return std::any_of(demo.begin(), demo.end(), pred); };
  EXPECT_TRUE(has([](const Entry& e) { return e.kind == Kind::host && e.bytes == "?C7BC" && e.sent == 4; }))
      << "silent once, then two wrong replies";
  EXPECT_TRUE(has([](const Entry& e) { return e.verdict == framelog::Verdict::bad_check; }));
  EXPECT_TRUE(has([](const Entry& e) { return e.end == framelog::End::joined && e.bytes.size() == 255; }));
  EXPECT_TRUE(has([](const Entry& e) { return e.kind == Kind::phase && e.word == "acquiring"; }));
  EXPECT_EQ(demo.back().kind, Kind::left);
  EXPECT_NE(field.err().find("frame log: logged "), std::string::npos) << field.err();

  // The replay of the program's log against the program: the same rows, the
  // same end, and the same frames on both sides once more.
  const std::string again = dir.file("replayed.log");
  DemoRun replay(
      RunConfig().sim({"--replay", log}).args({"--headless", "--log", again}).output_to_file().errors_to_file());
  // The replay has the lines the program took, those that came after its
  // stop (the first K00) included, which the replay sends only once it has
  // that K00 again: it is stopped once it sent those before.
  const auto script = sim::make_replay_script(read_file(log), log).items;
  const auto stop = std::find_if(script.begin(), script.end(),
                                 [](const auto& i) { return i.from_host && i.frame.rfind("K00", 0) == 0; });
  const int data = static_cast<int>(
      std::count_if(script.begin(), stop, [](const auto& i) { return !i.from_host && data_line(i.bytes); }));
  EXPECT_EQ(stop_after(replay, std::min(data, 30)), status) << replay.err();
  EXPECT_EQ(replay.out(), field.out());
  const auto demo2 = entries(again);
  const auto replay_side = entries(replay.file("sim.log"));
  EXPECT_EQ(frames(demo2, Kind::host), frames(demo, Kind::host));
  expect_same_but_a_late_lf(frames(demo2, Kind::instr), frames(demo, Kind::instr));
  EXPECT_EQ(frames(replay_side, Kind::host), frames(demo, Kind::host));
  EXPECT_EQ(frames(replay_side, Kind::instr), frames(demo, Kind::instr));
}

// A headless run's log, stopped by SIGTERM after a few rows, and the same
// log with the host's "D" command changed (DIVERGE_LINE: its line).
struct FieldLogs {
  std::string log, edited;
  std::size_t diverge_frame = 0, diverge_line = 0;
};

FieldLogs make_field_logs(TempDir& dir) {
  FieldLogs f;
  f.log = dir.file("field.log");
  DemoRun field(RunConfig().args({"--headless", "--log", f.log}).output_to_file().errors_to_file());
  EXPECT_EQ(stop_after(field, 3), 0) << field.err();

  std::string text = read_file(f.log);
  const auto at = text.find(" host \"D0840\"");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return f;
  text.replace(at, 13, " host \"D0841\"");
  f.edited = dir.file("edited.log");
  write_file(f.edited, text);
  for (const auto& e : framelog::read_log(text).entries) {
    if (framelog::is_frame(e)) ++f.diverge_frame;
    if (e.kind == Kind::host && e.bytes == "D0841") {
      f.diverge_line = e.line;
      break;
    }
  }
  return f;
}

// A log edited so that the host's command is not the one it has next: the
// replay says which frame, and ends with its own status; on a terminal the
// reason comes after the last screen and the program's summary.
TEST(FrameLog, AReplayThatDivergesNamesTheFrame) {
  TempDir dir;
  const auto f = make_field_logs(dir);
  ASSERT_FALSE(f.edited.empty());
  const std::string reason = f.edited + ":" + std::to_string(f.diverge_line) + ": the replay diverged at frame " +
                             std::to_string(f.diverge_frame) +
                             ": the host sent \"D0840\" where the log has \"D0841\"";

  const auto r =
      run_command({TAMBRIXOLE_SIM_BINARY, "--replay", f.edited, "--", TAMBRIXOLE_DEMO_BINARY, "--headless"}, 60s);
  EXPECT_EQ(r.status, sim::replay_diverged_status) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;

  DemoRun term(RunConfig().sim({"--replay", f.edited}));
  EXPECT_EQ(term.wait_exit(60s), sim::replay_diverged_status);
  std::vector<std::string> lines;
  ASSERT_TRUE(wait_until([&] {
    return !(lines = term.term().history()).empty() && lines.back() == shell_after_mark;
  })) << term.term().last().dump();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "tambrixole-sim: " + reason);
  EXPECT_TRUE(lines[lines.size() - 3].starts_with("tambrixole-demo: ")) << lines[lines.size() - 3];
}

// A replay with nothing more to play ends the program's run as a line that
// hangs up: a host without a keyboard that nobody asks to stop is sent
// SIGHUP once it is late with the stop its log has next, and goes on to the
// stop in order; the replay says so at the end.
TEST(FrameLog, AReplayWithNothingMoreToPlayHangsUpAndSaysSo) {
  TempDir dir;
  const auto f = make_field_logs(dir);
  const auto r =
      run_command({TAMBRIXOLE_SIM_BINARY, "--replay", f.log, "--", TAMBRIXOLE_DEMO_BINARY, "--headless"}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto script = sim::make_replay_script(read_file(f.log), f.log).items;
  std::size_t frames = 0;
  for (const auto& i : script) frames = std::max(frames, i.number);
  EXPECT_NE((r.out + r.err).find("instrument halted on request"), std::string::npos) << r.out << r.err;
  const auto last = lines_of(r.err).back();
  EXPECT_TRUE(
      last.starts_with("tambrixole-sim: " + f.log + ": replay finished: all " + std::to_string(frames) +
                       " frames played; the program was sent SIGHUP, as when its line hangs up: it had not "
                       "sent \"K00"))
      << r.err;

  // A log cut short (the run ended by a signal while streaming): once the
  // last line has gone the program is hung up on, in a terminal at once.
  const std::string cut_log = dir.file("cut.log");
  {
    DemoRun field(RunConfig().args({"--log", cut_log}));
    ASSERT_TRUE(start_acquisition(field)) << field.term().last().dump();
    ASSERT_TRUE(wait_until([&] { return data_lines_sent(field) >= 3; }, 30s));
    const auto pid = field.pid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGTERM);
    ASSERT_TRUE(field.wait_exit(30s));
  }
  DemoRun replay(RunConfig().sim({"--replay", cut_log}));
  ASSERT_TRUE(start_acquisition(replay)) << replay.term().last().dump();
  EXPECT_EQ(replay.wait_exit(60s), 128 + SIGHUP);
  std::vector<std::string> lines;
  ASSERT_TRUE(wait_until([&] {
    return !(lines = replay.term().history()).empty() && lines.back() == shell_after_mark;
  })) << replay.term().last().dump();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("tambrixole-sim: " + cut_log + ": replay finished: all "))
      << lines[lines.size() - 2];
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(
      "; the program was sent SIGHUP, as when its line hangs up: nothing more to play"))
      << lines[lines.size() - 2];
}

}  // namespace
}  // namespace systest
