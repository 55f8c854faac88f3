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

int data_lines_sent(demo_run& run) {
  const auto f = run.frames();
  return static_cast<int>(
      std::count_if(f.begin(), f.end(), [](const frame& x) { return !x.received && data_line(x.text); }));
}

// A headless run that acquires until SIGTERM once DATA lines went out.
int stop_after(demo_run& run, int data) {
  EXPECT_TRUE(wait_until([&] { return data_lines_sent(run) >= data; }, 30s)) << "no data lines";
  const auto pid = run.pid();
  if (pid) ::kill(*pid, SIGTERM);
  const auto status = run.wait_exit(30s);
  EXPECT_TRUE(status) << "the run did not end";
  return status.value_or(-1);
}

TEST(FrameLog, AFaultyRunIsLoggedBothSidesAndItsReplayComesOutTheSame) {
  const std::vector<std::string> faults = {"--silent", "1", "--wrong-reply", "2", "--bad-crc", "0.2",
                                           "--noise",  "0.2", "--long-line", "--seed",   "7"};
  temp_dir dir;
  const std::string log = dir.file("field.log");
  demo_run field(run_config().sim(faults).args({"--headless", "--log", log}).output_to_file().errors_to_file());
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
  demo_run replay(run_config().sim({"--replay", log}).args({"--headless", "--log", again}).output_to_file().errors_to_file());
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

// A log edited so that the host's command is not the one it has next: the
// replay says which frame, and ends with its own status.
TEST(FrameLog, AReplayThatDivergesNamesTheFrame) {
  temp_dir dir;
  const std::string log = dir.file("field.log");
  demo_run field(run_config().args({"--headless", "--log", log}).output_to_file().errors_to_file());
  EXPECT_EQ(stop_after(field, 3), 0) << field.err();

  std::string text = read_file(log);
  const auto at = text.find(" host \"D0840\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 13, " host \"D0841\"");
  const std::string edited = dir.file("edited.log");
  write_file(edited, text);
  std::size_t number = 0, line = 1;
  for (const auto& e : framelog::read_log(text).entries) {
    if (framelog::is_frame(e)) ++number;
    if (e.kind == Kind::host && e.bytes == "D0841") {
      line = e.line;
      break;
    }
  }

  const auto r = run_command({TAMBRIXOLE_SIM_BINARY, "--replay", edited, "--", TAMBRIXOLE_DEMO_BINARY, "--headless"}, 60s);
  EXPECT_EQ(r.status, sim::replay_diverged_status) << r.err;
  EXPECT_NE(r.err.find(edited + ":" + std::to_string(line) + ": the replay diverged at frame " +
                       std::to_string(number) + ": the host sent \"D0840\" where the log has \"D0841\""),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace systest
