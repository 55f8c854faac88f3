// The built simulator over a real pty: the port, the pace of the line, the
// command run under "--", the log (frames and noise), the link and the
// command line.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "log_format.h"
#include "process_support.h"
#include "test_support.h"

namespace {

using namespace sim_test;
using ClockType = std::chrono::steady_clock;

bool is_char_device(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A simulator serving alone, with its port open as the host opens it.
class Served : public testing::Test {
 protected:
  void start(const std::vector<std::string>& args = {}) {
    sim_ = std::make_unique<SimProcess>(args);
    const auto line = sim_->stdout_line();
    ASSERT_TRUE(line.has_value()) << sim_->rest_of_stderr(1s);
    path_ = *line;
    ASSERT_TRUE(is_char_device(path_)) << path_;
    port_ = std::make_unique<HostPort>(path_);
  }
  void stop() {
    sim_->signal(SIGTERM);
    EXPECT_EQ(sim_->wait(), 0);
    EXPECT_EQ(sim_->rest_of_stderr(1s), "");
  }
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<HostPort> port_;
  std::string path_;
};

TEST_F(Served, AnswersOnThePrintedPortAndKeepsItAcrossHostReopens) {
  start();
  port_->send("?C7BC\r");
  EXPECT_EQ(port_->read_until("\r\n"), "!3443\r\n");
  port_.reset();  // the host lets go of the port and takes it again
  port_ = std::make_unique<HostPort>(path_);
  port_->send("XDBFD\n");
  EXPECT_EQ(port_->read_until("\r\n"), "R0006E30\r\n");
  EXPECT_EQ(sim_->rest_of_stdout(100ms), "") << "one line on stdout, nothing after";
  stop();
}

// A behaviour check of the pacing (not a benchmark): with more lines asked
// for than the line can carry, characters arrive at baud / 10 a second.
TEST_F(Served, StreamsAtTheRateOfA9600BaudLine) {
  start({"--rate", "200"});
  port_->send("G3823\r");
  ASSERT_EQ(port_->read_until("R05E8E\r\n"), "R05E8E\r\n");
  port_->discard_buffered();
  const auto t0 = ClockType::now();
  const std::string got = port_->read_for(1500ms);
  const double seconds = std::chrono::duration<double>(ClockType::now() - t0).count();
  const double rate = static_cast<double>(got.size()) / seconds;
  EXPECT_NEAR(rate, 960.0, 48.0) << got.size() << " characters in " << seconds << " s";

  port_->send("HC9CC\r");
  const std::string tail = port_->read_until("R05E8E\r\n");
  ASSERT_GE(tail.size(), 8u);
  EXPECT_EQ(tail.substr(tail.size() - 8), "R05E8E\r\n");
  EXPECT_EQ(port_->read_for(300ms), "") << "halted";
  stop();
}

TEST_F(Served, LogsEveryFrameBothWays) {
  TempDir dir;
  const std::string log = dir.file("sim.log");
  start({"--log", log});
  port_->send(
      "?C7BC\r?C7BD\r\x1B"
      "DD7C9\r");
  EXPECT_EQ(port_->read_until("R05E8E\r\n"), "!3443\r\nR05E8E\r\n");
  stop();

  const std::string text = read_file(log);
  ASSERT_EQ(text.rfind("# tambrixole frame log 1\n", 0), 0u) << text;
  const auto r = framelog::read_log(text);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.starts.size(), 1u);
  EXPECT_EQ(r.entries[0].word.rfind("tambrixole-sim ", 0), 0u);
  // From the instrument's side: the host's frames with the line end they
  // came with, the replies with the one they went out with, and the check.
  const char* want[] = {"host \"?C7BC\" cr good", "instr \"!3443\" crlf good", "host \"?C7BD\" cr bad-check",
                        "host \"\\x1BDD7C9\" cr good", "instr \"R05E8E\" crlf good"};
  ASSERT_EQ(r.entries.size(), 6u) << text;
  for (std::size_t i = 1; i < r.entries.size(); ++i) {
    const std::string line = framelog::format_entry(r.entries[i]);
    EXPECT_EQ(line.substr(31), std::string(want[i - 1]) + "\n") << line;
  }
  // A reply is stamped when its last byte left: 7 characters at 9600 baud
  // after the command that asked for it.
  const auto took = r.entries[2].elapsed_ns - r.entries[1].elapsed_ns;
  EXPECT_GE(took, 5'000'000);  // 6.25 ms, in milliseconds cut
  EXPECT_LT(took, 500'000'000);
}

TEST_F(Served, LogsNoiseBurstsInTheLineTheyComeBefore) {
  TempDir dir;
  const std::string log = dir.file("sim.log");
  start({"--noise", "1", "--log", log});
  port_->send("?C7BC\r");
  const std::string got = port_->read_until("!3443\r\n");
  ASSERT_GT(got.size(), 7u) << "a burst before the reply";
  stop();

  const std::string text = read_file(log);
  const auto r = framelog::read_log(text);
  ASSERT_EQ(r.entries.size(), 3u) << text;
  EXPECT_EQ(r.entries[1].kind, framelog::Kind::host);
  const auto& reply = r.entries[2];
  EXPECT_EQ(reply.kind, framelog::Kind::instr);
  EXPECT_EQ(reply.bytes + "\r\n", got);  // every byte as it went, escaped in the file
  EXPECT_EQ(static_cast<std::size_t>(reply.noise), got.size() - 7);
  EXPECT_EQ(reply.verdict, framelog::Verdict::bad_check);
  for (char c : text) EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\n');
}

// A host that writes its last command and closes at once (as the demo's
// stop does): the command still reaches the instrument and its log, though
// the read that brings it also finds the port closed.
TEST_F(Served, TheLastCommandBeforeTheHostClosesIsTaken) {
  TempDir dir;
  const std::string log = dir.file("sim.log");
  start({"--log", log, "--link", dir.file("com1"), "--renew"});
  port_->send("?C7BC\r");
  EXPECT_EQ(port_->read_until("\r\n"), "!3443\r\n");
  port_->send("HC9CC\r");
  port_.reset();
  ASSERT_TRUE(sim_->stdout_line().has_value()) << "a new port once the host let go";
  stop();
  const auto r = framelog::read_log(read_file(log));
  ASSERT_FALSE(r.entries.empty());
  const auto& last_host = *std::find_if(r.entries.rbegin(), r.entries.rend(),
                                        [](const framelog::Entry& e) { return e.kind == framelog::Kind::host; });
  EXPECT_EQ(last_host.bytes, "HC9CC");
}

TEST_F(Served, LinkPointsToThePortUntilTheEnd) {
  TempDir dir;
  const std::string link = dir.file("com1");
  ASSERT_EQ(::symlink("stale-target", link.c_str()), 0);  // a leftover link is replaced
  start({"--link", link});
  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path_);
  HostPort via_link(link);
  via_link.send("?C7BC\r");
  EXPECT_EQ(via_link.read_until("\r\n"), "!3443\r\n");
  stop();
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
}

// --renew: a host that dies holding the port in exclusive mode (as the demo
// holds it) leaves a pty that no other user may open; the next host finds a
// new port at the link, with the instrument as it was (still streaming).
TEST_F(Served, RenewMakesANewPortAtTheLinkWhenTheHostLetsGo) {
  TempDir dir;
  const std::string link = dir.file("com1");
  start({"--link", link, "--renew", "--rate", "50"});
  ASSERT_EQ(::ioctl(port_->fd(), TIOCEXCL), 0);
  port_->send("G3823\r");
  ASSERT_EQ(port_->read_until("R05E8E\r\n"), "R05E8E\r\n");
  port_.reset();  // as a killed host: the exclusive mode is not cleared

  const auto next = sim_->stdout_line();
  ASSERT_TRUE(next.has_value()) << sim_->rest_of_stderr(1s);
  EXPECT_NE(*next, path_);
  EXPECT_TRUE(is_char_device(*next)) << *next;
  char target[256] = {};
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), *next);

  HostPort again(link);
  again.read_until("\r\n");  // the new port may come in the middle of a line
  const std::string got = again.read_until("\r\n");
  EXPECT_EQ(got.rfind("D ", 0), 0u) << "still streaming: " << got;
  again.send("HC9CC\r");
  const std::string tail = again.read_until("R05E8E\r\n");
  EXPECT_GE(tail.size(), 8u);
  EXPECT_EQ(tail.substr(tail.size() - 8), "R05E8E\r\n");
  stop();
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
}

TEST(Link, AnExistingFileIsNotReplaced) {
  TempDir dir;
  const std::string file = dir.file("com1");
  std::ofstream(file) << "keep";
  SimProcess sim({"--link", file});
  EXPECT_EQ(sim.wait(), 2);
  EXPECT_NE(sim.rest_of_stderr().find("not a symlink"), std::string::npos);
  EXPECT_EQ(sim.rest_of_stdout(), "");
  EXPECT_EQ(read_file(file), "keep");
}

// What --replay cannot play ends the simulator at once with one line
// (exit 2), having read none of it: a device that never ends, a FIFO no one
// writes to, a log too big to hold.
TEST(ReplayFile, OnlyARegularFileOfABoundedSize) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.log"), big = dir.file("big.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big) << "# tambrixole frame log 1\n";
  ASSERT_EQ(::truncate(big.c_str(), 200'000'000), 0);  // sparse: no disk used
  const struct {
    std::string path, why;
  } cases[] = {
      {"/dev/zero", "--replay: cannot read '/dev/zero': a device, not a regular file"},
      {fifo, "--replay: cannot read '" + fifo + "': a FIFO, not a regular file"},
      {dir.path(), "--replay: cannot read '" + dir.path() + "': Is a directory"},
      {big, "--replay: '" + big + "' is over 128 MiB, more than a replay takes"},
  };
  for (const auto& c : cases) {
    SimProcess sim({"--replay", c.path, "--", "true"});
    EXPECT_EQ(sim.wait(), 2) << c.path;
    const std::string err = sim.rest_of_stderr();
    EXPECT_EQ(err.rfind("tambrixole-sim: " + c.why, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

struct ChildCase {
  const char* name;
  std::vector<std::string> command;
  int status;
};

class Child : public testing::TestWithParam<ChildCase> {};

TEST_P(Child, ExitStatusIsPassedThroughAndNothingGoesToStdout) {
  std::vector<std::string> args{"--"};
  args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
  SimProcess sim(args);
  EXPECT_EQ(sim.wait(), GetParam().status) << sim.rest_of_stderr(1s);
  EXPECT_EQ(sim.rest_of_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Child,
    testing::Values(ChildCase{"exit_code", {"sh", "-c", "exit 7"}, 7},
                    ChildCase{"port_is_a_tty", {"sh", "-c", "test -c \"$TAMBRIXOLE_COM1\""}, 0},
                    ChildCase{"killed_by_signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
                    ChildCase{"pty_fds_not_inherited",
                              {"sh", "-c",
                               "for f in /proc/$$/fd/*; do l=$(readlink \"$f\"); case \"$l\" in "
                               "/dev/ptmx|/dev/pts/ptmx|\"$TAMBRIXOLE_COM1\") exit 3;; esac; done"},
                              0},
                    ChildCase{"child_talks_to_the_instrument",
                              {"sh", "-c",
                               "exec 3<>\"$TAMBRIXOLE_COM1\"; printf '?C7BC\\r' >&3; "
                               "test \"$(timeout 10 head -c 5 <&3)\" = '!3443'"},
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildCommand, ThatCannotRunGives127AndAMessage) {
  SimProcess sim({"--", "./no-such-command-for-the-sim"});
  EXPECT_EQ(sim.wait(), 127);
  EXPECT_NE(sim.rest_of_stderr().find("cannot run './no-such-command-for-the-sim'"), std::string::npos);
  EXPECT_EQ(sim.rest_of_stdout(), "");
}

TEST(ChildCommand, SignalsToTheSimulatorWaitForTheChild) {
  SimProcess sim({"--", "sh", "-c", "echo \"$TAMBRIXOLE_COM1\"; read x; exit 5"});
  const auto path = sim.stdout_line();  // printed by the child
  ASSERT_TRUE(path.has_value());
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sim.signal(s);
  HostPort port(*path);  // still served after the signals
  port.send("?C7BC\r");
  EXPECT_EQ(port.read_until("\r\n"), "!3443\r\n");
  EXPECT_FALSE(sim.wait(50ms).has_value());
  sim.write_stdin("\n");
  EXPECT_EQ(sim.wait(), 5);
}

struct CliCase {
  std::vector<std::string> args;
};

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, MistakesExitTwoWithOneMessage) {
  SimProcess sim(GetParam().args);
  EXPECT_EQ(sim.wait(), 2);
  const std::string err = sim.rest_of_stderr();
  EXPECT_EQ(err.rfind("tambrixole-sim: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(sim.rest_of_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
                         testing::Values(CliCase{{"--rate", "0"}}, CliCase{{"--bogus"}},
                                         CliCase{{"--label", "13=X"}}, CliCase{{"--"}},
                                         CliCase{{"--serial", "123456789", "--", "true"}}));

TEST(CommandLine, HelpNamesEveryOptionAndVersionSaysWhichSimulator) {
  SimProcess help({"--help"});
  EXPECT_EQ(help.wait(), 0);
  const std::string text = help.rest_of_stdout();
  for (const char* opt :
       {"--serial",    "--unit",      "--max-temp", "--label",       "--labels-all",  "--no-labels",
        "--type",      "--trate",     "--tconst",   "--rate",        "--baud",        "--line-end",
        "--seed",      "--self-test", "--silent",   "--wrong-reply", "--bad-crc",     "--noise",
        "--long-line", "--log",       "--link",     "-h, --help",    "-V, --version", "TAMBRIXOLE_COM1"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;

  SimProcess version({"--version"});
  EXPECT_EQ(version.wait(), 0);
  EXPECT_EQ(version.rest_of_stdout().rfind("tambrixole-sim ", 0), 0u);
}

}  // namespace
