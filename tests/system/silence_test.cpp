// An instrument that goes quiet while the program acquires, or comes back
// afresh after a hang-up: the silence is said, the instrument is taken up
// again, and every row recorded is the instrument's own, checked against
// what the simulator's frame log says it sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

const std::string query_frame = "?C7BC", go_frame = "G3823", setup_frame = "D0840", data_mode_frame = "\\x1BDD7C9",
                  self_test_frame = "XDBFD";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string number(const std::string& field) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", std::strtod(field.c_str(), nullptr));
  return buf;
}

// "channel|kelvin|hertz" of every data line the simulator sent, in order.
std::vector<std::string> sent_readings(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (!expected_row(f)) continue;
    char d = 0;
    int channel = 0;
    char kelvin[16] = {}, hertz[16] = {};
    std::sscanf(f.text.substr(0, f.text.size() - 4).c_str(), "%c %d %15s %15s", &d, &channel, kelvin, hertz);
    out.push_back(std::to_string(channel) + "|" + number(kelvin) + "|" + number(hertz));
  }
  return out;
}

struct RecordRow {
  std::string serial;
  std::string reading;  // as sent_readings() gives it
};

// The record's rows: time,elapsed_s,serial,unit,channel,label,kelvin,hertz.
std::vector<RecordRow> record_rows(const std::string& path) {
  std::vector<RecordRow> rows;
  const auto lines = lines_of(read_file(path));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (auto comma = lines[i].find(','); comma != std::string::npos;
         start = comma + 1, comma = lines[i].find(',', start))
      f.push_back(lines[i].substr(start, comma - start));
    f.push_back(lines[i].substr(start));
    EXPECT_EQ(f.size(), 8u) << lines[i];
    if (f.size() != 8) continue;
    rows.push_back({f[2], std::to_string(std::atoi(f[4].c_str())) + "|" + number(f[6]) + "|" + number(f[7])});
  }
  return rows;
}

std::vector<std::string> readings_of(const std::vector<RecordRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.reading);
  return out;
}

// Whether every reading of ROWS is among SENT, in the same order.
bool in_order_among(const std::vector<std::string>& rows, const std::vector<std::string>& sent) {
  auto at = sent.begin();
  for (const auto& r : rows) {
    at = std::find(at, sent.end(), r);
    if (at == sent.end()) return false;
    ++at;
  }
  return true;
}

// The data lines the simulator sent after SECONDS.
std::size_t data_lines_after(const std::vector<Frame>& frames, double seconds) {
  return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const Frame& f) {
    return f.seconds > seconds && expected_row(f).has_value();
  }));
}

enum class Mode { terminal, plain, headless };

struct OutageCase {
  const char* name;
  Mode how;
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class Outage : public testing::TestWithParam<OutageCase> {};

// The simulator goes quiet 3 s after "G" for 6 s and comes back afresh: the
// silence (2 s) is said and the instrument asked again every 2 s until it
// answers; then it is started again and its rows go on in the same record.
TEST_P(Outage, SaidAndTakenUpAgainIntoTheSameRecord) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string csv = dir.file("run.csv");
  auto config = RunConfig().sim({"--outage", "3,6"}).errors_to_file();
  std::vector<std::string> args{"--silence", "2", "--record", csv};
  if (c.how != Mode::terminal) config.output_to_file();
  if (c.how == Mode::headless) args.push_back("--headless");
  DemoRun run(config.args(args));
  if (c.how == Mode::terminal) {
    ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  } else if (c.how == Mode::plain) {
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), prompt_text); })) << run.out();
  }
  if (c.how != Mode::headless) run.term().send_keys({"x"});

  // The second "G", and data after it.
  std::vector<double> goes;
  ASSERT_TRUE(wait_until([&] { return (goes = times_received(run.frames(), go_frame)).size() >= 2; }, 40s))
      << run.err();
  ASSERT_TRUE(wait_until([&] { return data_lines_after(run.frames(), goes[1]) >= 12; }));
  if (c.how == Mode::headless)
    ASSERT_EQ(::kill(*run.pid(), SIGTERM), 0);
  else
    run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();

  const auto frames = run.frames();
  goes = times_received(frames, go_frame);
  ASSERT_EQ(goes.size(), 2u);
  double last_line = 0;
  for (const auto& f : frames)
    if (f.seconds < goes[1] && expected_row(f)) last_line = f.seconds;
  EXPECT_GT(last_line, goes[0] + 2.5) << "the stream ran until the outage";
  const auto queries = times_received(frames, query_frame);
  const auto asked = std::find_if(queries.begin(), queries.end(), [&](double t) { return t > goes[0]; });
  ASSERT_NE(asked, queries.end());
  EXPECT_LE(*asked - last_line, 6.0) << "the silence was said late";
  EXPECT_LE(goes[1] - (goes[0] + 3 + 6), 15.0) << "taken up again late";
  // Between the two: asked, the record, then the start as at the first.
  const auto rx = received_frames(frames);
  const auto second = std::find(std::find(rx.begin(), rx.end(), go_frame) + 1, rx.end(), go_frame);
  ASSERT_GE(second - rx.begin(), 4);
  EXPECT_EQ(std::vector<std::string>(second - 4, second + 1),
            (std::vector<std::string>{query_frame, setup_frame, data_mode_frame, self_test_frame, go_frame}));

  const std::string err = run.err();
  EXPECT_EQ(count_of(err, ": no data for 2 s while acquiring; asking TX-04127 again\n"), 1u) << err;
  EXPECT_EQ(count_of(err, ": TX-04127 taken up again after "), 1u) << err;
  const auto rows = record_rows(csv);
  EXPECT_EQ(readings_of(rows), sent_readings(frames)) << "every row the simulator's, none lost";
  for (const auto& r : rows) EXPECT_EQ(r.serial, "TX-04127");
}

const OutageCase outage_cases[] = {
    {"Terminal", Mode::terminal},
    {"Plain", Mode::plain},
    {"Headless", Mode::headless},
};
INSTANTIATE_TEST_SUITE_P(Silence, Outage, testing::ValuesIn(outage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --timeout bounds the whole attempt: an instrument that stays away ends
// the run with exit status 5, nothing sent to stop it.
TEST(Silence, TimeoutBoundsTheWholeAttempt) {
  DemoRun run(RunConfig()
                  .sim({"--outage", "2,60"})
                  .args({"--headless", "--silence", "1", "--timeout", "3"})
                  .output_to_file()
                  .errors_to_file());
  ASSERT_TRUE(run.wait_exit(30s)) << run.err();
  EXPECT_EQ(run.exit_status(), 5) << run.err();
  EXPECT_TRUE(contains(run.err(), ": not taken up again within 3 s (waiting for TX-04127 to answer after "))
      << run.err();
  const auto frames = run.frames();
  const auto goes = times_received(frames, go_frame);
  ASSERT_EQ(goes.size(), 1u);
  const auto queries = times_received(frames, query_frame);
  ASSERT_FALSE(queries.empty());
  // Asked twice in 3 s at the commands' pace, not in a loop.
  EXPECT_LE(std::count_if(queries.begin(), queries.end(), [&](double t) { return t > goes[0]; }), 3);
  const auto rx = received_frames(frames);
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "K00DE9A"), 0);
}

// The simulator stopped and started afresh behind its --link (a hang-up):
// the one it began with is asked, started again, and its rows follow in the
// same record. Another serial number behind the link is asked and nothing
// more: one line, the phase wrong_instrument, no row of it.
TEST(Silence, AnInstrumentStartedAfreshBehindTheLinkIsTakenUpAgain) {
  TempDir dir;
  const std::string link = dir.file("port"), csv = dir.file("run.csv"), log = dir.file("demo.log");
  const std::string first_log = dir.file("first.log"), other_log = dir.file("other.log"),
                    back_log = dir.file("back.log");
  std::optional<SimServer> sim;
  sim.emplace(std::vector<std::string>{"--link", link, "--log", first_log});
  DemoRun run(RunConfig()
                  .alone(link)
                  .args({"--headless", "--record", csv, "--log", log})
                  .output_to_file()
                  .errors_to_file());
  ASSERT_TRUE(wait_until([&] { return record_rows(csv).size() >= 12; })) << run.err();

  sim.reset();  // the port hangs up
  sim.emplace(std::vector<std::string>{"--link", link, "--log", other_log, "--serial", "TX-99999"});
  ASSERT_TRUE(wait_until([&] { return contains(run.err(), "another instrument"); })) << run.err();
  ASSERT_TRUE(wait_until([&] { return contains(read_file(log), " phase wrong_instrument"); }));
  std::this_thread::sleep_for(1s);
  const auto other = received_frames(parse_log(read_file(other_log)));
  EXPECT_TRUE(!other.empty() && other.front() == query_frame && other.back() == setup_frame &&
              std::all_of(other.begin(), other.end(),
                          [](const std::string& f) { return f == query_frame || f == setup_frame; }))
      << testing::PrintToString(other);

  sim.reset();
  const auto back_at = steady::now();
  sim.emplace(std::vector<std::string>{"--link", link, "--log", back_log});
  ASSERT_TRUE(wait_until([&] { return data_lines_after(parse_log(read_file(back_log)), 0) >= 12; }, 30s))
      << run.err();
  EXPECT_LE(steady::now() - back_at, 15s + 2s) << "taken up again late";
  ASSERT_EQ(::kill(*run.pid(), SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();

  const auto back = received_frames(parse_log(read_file(back_log)));
  ASSERT_GE(back.size(), 5u);
  EXPECT_EQ(back.front(), query_frame);
  EXPECT_EQ(
      std::vector<std::string>(back.end() - 6, back.end()),
      (std::vector<std::string>{setup_frame, data_mode_frame, self_test_frame, go_frame, "K00DE9A", "HC9CC"}));
  EXPECT_EQ(count_of(run.err(),
                     "another instrument answered after the port came back: serial number TX-99999, "
                     "not TX-04127;"),
            1u)
      << run.err();
  EXPECT_EQ(count_of(run.err(), ": TX-04127 answered after the port came back and was started again\n"), 1u)
      << run.err();
  const auto rows = record_rows(csv);
  auto sent = sent_readings(parse_log(read_file(first_log)));
  const auto first_count = sent.size();
  const auto again = sent_readings(parse_log(read_file(back_log)));
  sent.insert(sent.end(), again.begin(), again.end());
  EXPECT_TRUE(in_order_among(readings_of(rows), sent));
  EXPECT_GT(rows.size(), first_count) << "no rows after the hang-up";
  for (const auto& r : rows) EXPECT_EQ(r.serial, "TX-04127");
}

// A run killed while the simulator streams leaves the port's backlog; the
// next run holds those lines back (and the stream's, until the setup record
// is in) and counts them: no row without its serial number.
TEST(Silence, TheBacklogOfAKilledRunIsNoRow) {
  TempDir dir;
  const std::string csv = dir.file("run.csv");
  SimServer sim({"--rate", "40"});
  {
    DemoRun killed(RunConfig().alone(sim.port()).args({"--headless"}).output_to_file());
    ASSERT_TRUE(wait_until([&] { return count_of(killed.out(), " Hz\n") >= 5; })) << killed.out();
    ASSERT_EQ(::kill(*killed.pid(), SIGKILL), 0);
    ASSERT_TRUE(killed.wait_exit());
  }
  std::this_thread::sleep_for(2s);  // the stream goes on into the port
  DemoRun run(RunConfig().alone(sim.port()).args({"--record", csv}).errors_to_file());
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(wait_until([&] { return record_rows(csv).size() >= 20; }));
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  for (const auto& r : record_rows(csv)) EXPECT_EQ(r.serial, "TX-04127");
  const std::string err = run.err();
  const auto held = err.find(" held back while the instrument was not known");
  ASSERT_NE(held, std::string::npos) << err;
  const auto count_at = err.rfind(", ", held);
  ASSERT_NE(count_at, std::string::npos);
  EXPECT_GE(std::atoi(err.c_str() + count_at + 2), 20) << err;  // 2 s at 40 a second, and more
}

}  // namespace
}  // namespace systest
