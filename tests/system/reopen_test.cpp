// The port hangs up and comes back behind the same link: the program takes
// data again only from the instrument it began with. Each instrument here is
// a pty of the test's own behind a link made anew, as the simulator's --link
// and udev's by-id links are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "config.h"
#include "demo_run.h"
#include "layout.h"
#include "scripted_instrument.h"
#include "setup_record.h"

namespace systest {
namespace {

struct instrument_kind {
  std::string serial = "TX-04127";
  bool answers = true;         // replies to every command
  bool streams = false;        // data lines from the start, not only after "G"
  double kelvin = 295.5;       // what every data line says
};

// One instrument on a fresh pty, the link pointed at it anew. It sends a
// data line on channel 3 every 50 ms while it streams. hang_up() closes the
// pty: the program sees the port go.
class linked_instrument {
 public:
  linked_instrument(const std::string& link, instrument_kind kind) : kind_(std::move(kind)) {
    streaming_ = kind_.streams;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    const std::string port = ::ptsname(master_);
    slave_ = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // the port stays up between opens
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(port.c_str(), fresh.c_str()) == 0) ::rename(fresh.c_str(), link.c_str());
    thread_ = std::thread([this] { serve(); });
  }
  ~linked_instrument() { hang_up(); }
  linked_instrument(const linked_instrument&) = delete;
  linked_instrument& operator=(const linked_instrument&) = delete;

  void hang_up() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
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
  void send(const std::string& bytes) { [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size()); }
  void reply(const std::string& payload) {
    if (!kind_.answers) return;
    if (payload == "?") return send(framed("!"));
    if (payload == "X") return send(framed("R000"));
    if (payload == "D") {
      sim::instrument_config config;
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
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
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

  instrument_kind kind_;
  std::atomic<bool> streaming_{false};
  std::atomic<bool> stop_{false};
  int master_ = -1;
  int slave_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using payloads = std::vector<std::string>;

// What the check sends: "?" until "!", then "D" until the record; either may
// go more than once (a first answer joined to the line the hang-up cut short
// fails its check digits and is asked again).
bool only_the_check(const payloads& rx) {
  return !rx.empty() && rx.front() == "?" && rx.back() == "D" &&
         std::all_of(rx.begin(), rx.end(), [](const std::string& p) { return p == "?" || p == "D"; });
}

// Acquiring from the first instrument, its rows on the screen.
void start(demo_run& run, const linked_instrument& first) {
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
  temp_dir dir;
  const std::string link = dir.file("port"), csv = dir.file("run.csv");
  linked_instrument first(link, {});
  demo_run run(run_config().alone(link).args({"--record", csv}).errors_to_file());
  start(run, first);

  first.hang_up();
  linked_instrument planted(link, {.serial = "TX-99999", .streams = true, .kelvin = 999.99});
  ASSERT_TRUE(wait_until([&] { return contains(run.err(), "another instrument"); })) << run.err();
  EXPECT_TRUE(contains(run.err(), "tambrixole-demo: " + link +
                                      ": another instrument answered after the port came back: serial "
                                      "number TX-99999, not TX-04127;"))
      << run.err();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(only_the_check(planted.received())) << testing::PrintToString(planted.received());

  linked_instrument back(link, {.streams = true, .kelvin = 4.18});
  ASSERT_TRUE(run.term().wait_for_text("4.18 K")) << run.term().last().dump();
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  auto rx = back.received();
  ASSERT_GE(rx.size(), 7u);
  EXPECT_EQ(payloads(rx.end() - 5, rx.end()), (payloads{"\x1B" "D", "X", "G", "K00", "H"}));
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
struct stop_case {
  const char* name;
  bool headless;
  const char* message;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class StopWhileChecking : public testing::TestWithParam<stop_case> {};

TEST_P(StopWhileChecking, EndsWithoutStopping) {
  const auto& c = GetParam();
  temp_dir dir;
  const std::string link = dir.file("port");
  linked_instrument first(link, {});
  auto config = run_config().alone(link).errors_to_file();
  if (c.headless) config.args({"--headless"}).output_to_file();
  demo_run run(config);
  if (c.headless) {
    ASSERT_TRUE(first.wait_received("G"));
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "295.50 K"); })) << run.out();
  } else {
    start(run, first);
  }

  first.hang_up();
  linked_instrument silent(link, {.answers = false});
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

const stop_case kStops[] = {
    {"Esc", false, "ESC"},
    {"SigtermHeadless", true, "stop requested"},
};
INSTANTIATE_TEST_SUITE_P(Reopen, StopWhileChecking, testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
