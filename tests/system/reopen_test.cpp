// The port hangs up and comes back behind the same link: the program takes
// data again only from the instrument it began with. Each instrument here is
// a pty of the test's own behind a link made anew, as the simulator's --link
// and udev's by-id links are.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "config.h"
#include "demo_run.h"
#include "layout.h"
#include "pseudo_terminal.h"
#include "scripted_instrument.h"
#include "setup_record.h"

namespace systest {
namespace {

struct InstrumentKind {
  std::string serial = "TX-04127";
  bool answers = true;    // replies to every command
  bool streams = false;   // data lines from the start, not only after "G"
  double kelvin = 295.5;  // what every data line says
};

// One instrument on a fresh pty, the link pointed at it anew. It sends a
// data line on channel 3 every 50 ms while it streams. hang_up() closes the
// pty: the program sees the port go.
class LinkedInstrument {
 public:
  LinkedInstrument(const std::string& link, InstrumentKind kind)
      : kind_(std::move(kind)), pty_({.raw = true, .nonblocking_master = true}) {
    streaming_ = kind_.streams;
    if (pty_.path.empty()) return;
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(pty_.path.c_str(), fresh.c_str()) == 0) ::rename(fresh.c_str(), link.c_str());
    thread_ = std::thread([this] { serve(); });
  }
  ~LinkedInstrument() { hang_up(); }
  LinkedInstrument(const LinkedInstrument&) = delete;
  LinkedInstrument& operator=(const LinkedInstrument&) = delete;

  void hang_up() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.close();
  }
  std::vector<std::string> received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }
  bool wait_received(const std::string& payload) const {
    return wait_until([&] {
      const auto rx = received();
      return std::find(rx.begin(), rx.end(), payload) != rx.end();
    });
  }

 private:
  void send(const std::string& bytes) {
    [[maybe_unused]] auto n = ::write(pty_.master, bytes.data(), bytes.size());
  }
  void reply(const std::string& payload) {
    if (!kind_.answers) return;
    if (payload == "?") return send(framed("!"));
    if (payload == "X") return send(framed("R000"));
    if (payload == "D") {
      sim::InstrumentConfig config;
      config.serial = kind_.serial;
      return send(framed(sim::setup_record(config)));
    }
    if (payload == "G") streaming_ = true;
    if (payload == "K00" || payload == "H") streaming_ = false;
    send(framed("R0"));
  }
  void serve() {
    std::string line;
    auto next = steady::now();
    while (!stop_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buf[256];
        const ssize_t n = ::read(pty_.master, buf, sizeof buf);
        if (n > 0) {
          take_frames(line, buf, static_cast<std::size_t>(n), [this](const std::string& payload) {
            {
              std::lock_guard guard(mutex_);
              received_.push_back(payload);
            }
            reply(payload);
          });
        }
      }
      if (streaming_ && steady::now() >= next) {
        send(data_line(3, kind_.kelvin, 1000));
        next = steady::now() + 50ms;
      }
    }
  }

  InstrumentKind kind_;
  std::atomic<bool> streaming_{false};
  std::atomic<bool> stop_{false};
  testing_support::Pty pty_;  // the slave side held too: the port stays up between opens
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Payloads = std::vector<std::string>;

// What the check sends: "?" until "!", then "D" until the record; either may
// go more than once (a first answer joined to the line the hang-up cut short
// fails its check digits and is asked again).
bool only_the_check(const Payloads& rx) {
  return !rx.empty() && rx.front() == "?" && rx.back() == "D" &&
         std::all_of(rx.begin(), rx.end(), [](const std::string& p) { return p == "?" || p == "D"; });
}

// Acquiring from the first instrument, its rows on the screen.
void start(DemoRun& run, const LinkedInstrument& first) {
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(first.wait_received("G"));
  ASSERT_TRUE(run.term().wait_for_text("295.50 K")) << run.term().last().dump();
}

// A planted pty behind the link sends forged readings: none is shown,
// recorded or served; it is asked "?" and "D" and nothing more, and given
// back. When the first instrument is back it is started again as at the
// first start (ESC "D", "X", "G"), its data flows again, and the stop goes
// to it.
TEST(Reopen, AnotherInstrumentIsHeldBackUntilTheFirstIsBack) {
  TempDir dir;
  const std::string link = dir.file("port"), csv = dir.file("run.csv");
  LinkedInstrument first(link, {});
  DemoRun run(RunConfig().alone(link).args({"--record", csv}).errors_to_file());
  start(run, first);

  first.hang_up();
  LinkedInstrument planted(link, {.serial = "TX-99999", .streams = true, .kelvin = 999.99});
  ASSERT_TRUE(wait_until([&] { return contains(run.err(), "another instrument"); })) << run.err();
  EXPECT_TRUE(contains(run.err(), "tambrixole-demo: " + link +
                                      ": another instrument answered after the port came back: serial "
                                      "number TX-99999, not TX-04127;"))
      << run.err();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(only_the_check(planted.received())) << testing::PrintToString(planted.received());

  LinkedInstrument back(link, {.streams = true, .kelvin = 4.18});
  ASSERT_TRUE(run.term().wait_for_text("4.18 K")) << run.term().last().dump();
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  auto rx = back.received();
  ASSERT_GE(rx.size(), 7u);
  EXPECT_EQ(Payloads(rx.end() - 5, rx.end()), (Payloads{"\x1B"
                                                        "D",
                                                        "X", "G", "K00", "H"}));
  rx.resize(rx.size() - 5);
  EXPECT_TRUE(only_the_check(rx)) << testing::PrintToString(back.received());
  EXPECT_TRUE(only_the_check(planted.received())) << testing::PrintToString(planted.received());
  EXPECT_FALSE(run.term().last().contains("999.99"));
  const std::string rows = read_file(csv);
  EXPECT_FALSE(contains(rows, "999.99")) << rows;
  EXPECT_TRUE(contains(rows, ",TX-04127,LAB-2,3,COLDHEAD,4.18,")) << rows;
  EXPECT_TRUE(contains(run.err(), " held back while the instrument was not known, ")) << run.err();
}

// While the instrument behind the port is not known to be the first one, a
// stop request ends the run at once: ESC, or a service's SIGTERM. Nothing is
// sent to stop what may be another instrument.
struct StopCase {
  const char* name;
  bool headless;
  const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWhileChecking : public testing::TestWithParam<StopCase> {};

TEST_P(StopWhileChecking, EndsWithoutStopping) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string link = dir.file("port");
  LinkedInstrument first(link, {});
  auto config = RunConfig().alone(link).errors_to_file();
  if (c.headless) config.args({"--headless"}).output_to_file();
  DemoRun run(config);
  if (c.headless) {
    ASSERT_TRUE(first.wait_received("G"));
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "295.50 K"); })) << run.out();
  } else {
    start(run, first);
  }

  first.hang_up();
  LinkedInstrument silent(link, {.answers = false});
  ASSERT_TRUE(silent.wait_received("?"));
  if (c.headless)
    ASSERT_EQ(::kill(*run.pid(), SIGTERM), 0);
  else
    run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 5);
  EXPECT_TRUE(run.err().starts_with(std::string("tambrixole-demo: ") + c.message +
                                    " while waiting for TX-04127 to answer after the port came back, "
                                    "instrument not told to stop\n"))
      << run.err();
  const auto rx = silent.received();
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "K00"), 0);
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "H"), 0);
}

const StopCase stop_cases[] = {
    {"Esc", false, "ESC"},
    {"SigtermHeadless", true, "stop requested"},
};
INSTANTIATE_TEST_SUITE_P(Reopen, StopWhileChecking, testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
