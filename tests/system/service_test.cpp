// The program as a service sees it, without a service manager: standard
// output that is the journal's stream ($JOURNAL_STREAM naming it), and a
// notify socket ($NOTIFY_SOCKET, $WATCHDOG_USEC) that the test listens on.
// The real manager is the package test's (tests/package).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "layout.h"
#include "process.h"
#include "sim_log.h"

extern char** environ;

namespace systest {
namespace {

// The notify socket: every datagram with the time it came, read on a thread
// of its own.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path)
      : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    timeval tv{0, 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) continue;
        std::lock_guard lock(mutex_);
        got_.push_back({steady::now(), std::string(buf, static_cast<std::size_t>(n))});
      }
    });
  }
  ~NotifyListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  struct Message {
    steady::time_point at;
    std::string text;
  };
  std::vector<Message> messages() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  // Whether a message containing TEXT has come.
  bool has(const std::string& text) {
    for (const auto& m : messages())
      if (m.text.find(text) != std::string::npos) return true;
    return false;
  }
  // WATCHDOG=1 pings between FROM and TO.
  int pings(steady::time_point from, steady::time_point to) {
    int n = 0;
    for (const auto& m : messages())
      if (m.at >= from && m.at < to && m.text.find("WATCHDOG=1") != std::string::npos) ++n;
    return n;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Message> got_;
  std::thread thread_;
};

// The program started directly (no terminal): stdin from a pipe the test
// holds (KEYS) or /dev/null, stdout and stderr to files (or stderr into
// stdout's, as a service's both go to the journal), ENV added to the test's
// environment.
class ServiceRun {
 public:
  // ERR_TO_OUT: stderr is the same stream as stdout (as a service's are).
  ServiceRun(std::vector<std::string> args, const std::vector<std::string>& env, bool keys_pipe,
             bool err_to_out = false) {
    const int out = ::open(dir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = err_to_out
                        ? ::dup(out)
                        : ::open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    ::fstat(out, &st);
    journal_stream_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    int in[2] = {-1, -1};
    if (keys_pipe) {
      EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
      keys_ = in[1];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (keys_pipe)
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<std::string> words{TAMBRIXOLE_DEMO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) && std::strncmp(*e, "JOURNAL_STREAM=", 15) &&
          std::strncmp(*e, "WATCHDOG_", 9))
        env_words.emplace_back(*e);
    for (const auto& e : env) env_words.push_back(e == "JOURNAL_STREAM" ? "JOURNAL_STREAM=" + journal_stream_ : e);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    for (auto& w : env_words) envp.push_back(w.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out);
    ::close(err);
    if (keys_pipe) ::close(in[0]);
  }
  ~ServiceRun() {
    if (keys_ >= 0) ::close(keys_);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void key(const std::string& bytes) {
    EXPECT_EQ(::write(keys_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void signal(int signo) { ::kill(pid_, signo); }
  std::optional<int> wait_exit(ms timeout = wait_limit) {
    wait_until(
        [&] {
          int ws = 0;
          if (::waitpid(pid_, &ws, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
          return true;
        },
        timeout);
    return status_;
  }
  std::string out() const { return read_file(dir_.file("stdout")); }
  std::string err() const { return read_file(dir_.file("stderr")); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int keys_ = -1;
  std::string journal_stream_;
  std::optional<int> status_;
};

// Stdout is the journal: its messages, each with a priority, a fault line
// at once and then held back, the summary; no rows unless asked for.
class Journal : public testing::TestWithParam<bool> {};

TEST_P(Journal, TheRunsOwnLinesWithTheirPriorityAndRowsOnlyWithRows) {
  const bool rows = GetParam();
  TempDir dir;
  const std::string log = dir.file("sim.log");
  SimServer sim({"--bad-crc", "0.2", "--rate", "50", "--log", log});
  std::vector<std::string> args{"--headless", "-d", sim.port()};
  if (rows) args.push_back("--rows");
  ServiceRun run(args, {"JOURNAL_STREAM"}, false);
  ASSERT_TRUE(wait_until([&] { return run.out().find("<6>GO\n") != std::string::npos; })) << run.out();
  ASSERT_TRUE(wait_until([&] { return run.out().find("<4>lines rejected by the check: ") != std::string::npos; }))
      << run.out();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), 0) << run.err();

  const auto lines = lines_of(run.out());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "<6>tambrixole-demo " TAMBRIXOLE_DEMO_VERSION ": device " + sim.port() +
                               ", not recording, no HTTP monitor");
  std::vector<std::string> messages, data_rows;
  int rejected_reports = 0;
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), 3u) << line;
    const std::string priority = line.substr(0, 3), text = line.substr(3);
    if (text.rfind("lines rejected by the check: ", 0) == 0 || text.rfind("commands repeated: ", 0) == 0) {
      EXPECT_EQ(priority, "<4>") << line;
      rejected_reports += text.rfind("lines rejected", 0) == 0;
      continue;
    }
    EXPECT_EQ(priority, "<6>") << line;
    (is_data_row(" " + text) || is_data_row(text) ? data_rows : messages).push_back(text);
  }
  EXPECT_EQ(rejected_reports, 1) << "the first at once, the next not within a minute\n" << run.out();

  std::vector<std::string> expected{lines.front().substr(3)};
  for (const auto& l : default_setup_lines()) {
    const auto first = l.find_first_not_of(' ');
    expected.push_back(l.substr(first, l.find_last_not_of(' ') - first + 1));
  }
  expected.insert(expected.end(), {prompt_text, "GO", "HALT"});
  ASSERT_GE(messages.size(), 1u);
  const std::string summary = messages.back();
  messages.pop_back();
  EXPECT_EQ(messages, expected) << run.out();
  EXPECT_EQ(summary.rfind("TX-04127: ", 0), 0u) << summary;
  EXPECT_NE(summary.find(" readings shown, "), std::string::npos) << summary;
  EXPECT_NE(summary.find("; instrument halted on request"), std::string::npos) << summary;

  std::vector<std::string> sent;
  for (const auto& r : expected_rows(parse_log(read_file(log))))
    sent.push_back(r.substr(r.find_first_not_of(' ')));
  if (rows) {
    EXPECT_EQ(data_rows, sent);
  } else {
    EXPECT_EQ(data_rows, std::vector<std::string>{});
    EXPECT_FALSE(sent.empty()) << "the instrument streamed";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Journal, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithRows" : "WithoutRows"; });

// A stdout that is not the journal (a file, $JOURNAL_STREAM naming another)
// gets the rows as plain lines, as before.
TEST(Journal, AnotherStreamKeepsThePlainLog) {
  SimServer sim({"--rate", "50"});
  ServiceRun run({"--headless", "-d", sim.port()}, {"JOURNAL_STREAM=1:1"}, false);
  ASSERT_TRUE(wait_until([&] { return run.out().find("\nGO\n") != std::string::npos; })) << run.out();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_EQ(run.out().find("<6>"), std::string::npos) << run.out();
  EXPECT_NE(run.out().find(" K "), std::string::npos) << run.out();
}

// An instrument that goes quiet and comes back afresh, under a service
// manager: the silence is a warning in the journal and the status says it,
// the recovery is a line at notice.
TEST(Journal, ASilenceIsAWarningAndItsEndNotice) {
  TempDir dir;
  NotifyListener notify(dir.file("notify"));
  SimServer sim({"--outage", "2,4"});
  ServiceRun run({"--headless", "--silence", "2", "-d", sim.port()},
                 {"JOURNAL_STREAM", "NOTIFY_SOCKET=" + notify.path()}, false, true);
  const std::string prefix = "tambrixole-demo: " + sim.port() + ": ";
  ASSERT_TRUE(wait_until(
      [&] { return run.out().find("<5>" + prefix + "TX-04127 taken up again after ") != std::string::npos; }, 30s))
      << run.out();
  EXPECT_NE(run.out().find("\n<4>" + prefix + "no data for 2 s while acquiring; asking TX-04127 again\n"),
            std::string::npos)
      << run.out();
  // Then acquiring again.
  ASSERT_TRUE(wait_until([&] {
    const auto m = notify.messages();
    const auto silent = std::find_if(m.begin(), m.end(), [](const auto& x) {
      return x.text.find("STATUS=acquiring: no data for ") != std::string::npos;
    });
    return silent != m.end() && std::any_of(silent, m.end(), [](const auto& x) {
             return x.text.find("STATUS=acquiring, ") != std::string::npos;
           });
  }));
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), 0) << run.out();
}

// Stderr on the journal's stream too: each line with the priority of its
// kind, so that journalctl -p warning shows why a start failed.
TEST(Journal, StartFailuresAtErrWarningsAtWarning) {
  TempDir dir;
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  SimServer sim({});
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string first;  // the first line, with its priority
  } cases[] = {
      {"device missing",
       {"--headless", "-d", dir.file("no-such-port")},
       1,
       "<3>tambrixole-demo: cannot open serial port " + dir.file("no-such-port")},
      {"unknown option", {"--headless", "--bogus"}, 2, "<3>tambrixole-demo: "},
      {"config unreadable", {"--headless", "--config", dir.file("none.conf")}, 2, "<3>tambrixole-demo: "},
      {"record folder missing",
       {"--headless", "-d", sim.port(), "--record", dir.file("none/a.csv")},
       7,
       "<3>tambrixole-demo: cannot record to '" + dir.file("none/a.csv") + "'"},
      // Built without the monitor, --listen itself is why the start fails.
      {"port in use",
       {"--headless", "-d", sim.port(), "--listen", in_use},
       TAMBRIXOLE_MONITOR_BUILT ? 7 : 2,
       TAMBRIXOLE_MONITOR_BUILT ? "<3>tambrixole-demo: cannot listen on " + in_use
                                : std::string("<3>tambrixole-demo: --listen: this program was built without")},
      {"a warning, then the run",
       {"--headless", "-d", sim.port(), "--record", dir.file("a-%Q.csv")},
       0,
       "<4>tambrixole-demo: warning: --record: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRun run(c.args, {"JOURNAL_STREAM"}, false, true);
    if (c.status == 0) {
      ASSERT_TRUE(wait_until([&] { return run.out().find("<6>GO\n") != std::string::npos; })) << run.out();
      run.signal(SIGTERM);
    }
    ASSERT_EQ(run.wait_exit(), c.status) << run.out();
    const auto lines = lines_of(run.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with(c.first)) << run.out();
    if (c.status != 0) {
      EXPECT_EQ(lines.size(), 1u) << run.out();
    } else {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("<6>tambrixole-demo: recorded "); }))
          << "the record's summary at info\n"
          << run.out();
    }
  }
  ::close(held);
}

// READY once the port is open, before the instrument has answered; a status
// for each phase; the watchdog from every phase's waits, also from one that
// would sleep without a bound (no key pressed at the prompt, no data while
// acquiring), never faster than half of WatchdogSec; STOPPING with ESC.
TEST(Notify, ReadyStatusWatchdogInEveryPhaseAndStopping) {
  TempDir dir;
  NotifyListener notify(dir.file("notify"));
  SimServer sim({"--silent", "2", "--no-labels"});  // nothing streams after "G"
  const int interval_ms = 200;
  ServiceRun run({"-d", sim.port()},
                 {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=" + std::to_string(2 * interval_ms * 1000)},
                 true);
  ASSERT_TRUE(wait_until([&] { return !notify.messages().empty(); }));
  EXPECT_EQ(notify.messages().front().text.rfind("READY=1\nSTATUS=contact", 0), 0u)
      << notify.messages().front().text;

  const auto window = 1500ms;
  auto pings_over_window = [&] {
    const auto from = steady::now();
    std::this_thread::sleep_for(window);
    return notify.pings(from, steady::now());
  };
  const int most = static_cast<int>(window.count() / interval_ms) + 1;
  auto fewest = [&] { return most / 2; };  // generous: a loaded machine is slow to wake

  ASSERT_TRUE(wait_until([&] { return notify.has("STATUS=waiting for a key"); })) << run.out();
  const int at_prompt = pings_over_window();
  EXPECT_GE(at_prompt, fewest()) << "the key wait wakes for the watchdog";
  EXPECT_LE(at_prompt, most);

  run.key("g");
  ASSERT_TRUE(wait_until([&] { return notify.has("STATUS=acquiring, 0 readings"); })) << run.out();
  const int acquiring = pings_over_window();
  EXPECT_GE(acquiring, fewest()) << "the monitor loop's idle wait wakes for the watchdog";
  EXPECT_LE(acquiring, most);

  run.key("\x1b");
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_TRUE(notify.has("STOPPING=1\nSTATUS=stopping")) << run.out();
  EXPECT_TRUE(notify.has("STATUS=instrument halted"));
  EXPECT_TRUE(notify.has("STATUS=contact: no answer to \"?\" for ")) << "the silent start is named";
}

TEST(Notify, NothingIsSentWithoutTheSocket) {
  TempDir dir;
  NotifyListener notify(dir.file("notify"));
  SimServer sim({});
  ServiceRun run({"--headless", "--timeout", "5", "-d", sim.port()}, {"WATCHDOG_USEC=200000"}, false);
  ASSERT_TRUE(wait_until([&] { return run.out().find("\nGO\n") != std::string::npos; })) << run.out();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_TRUE(notify.messages().empty());
}

// The config file as a service reads it; the command line wins, and a
// config that cannot be used ends the run as a bad command line does.
TEST(Config, TheFilesOptionsAndAMistakeIsExitTwo) {
  SimServer sim({});
  TempDir dir;
  write_file(dir.file("a.conf"),
             "# bench\ndevice = " + sim.port() + "\nheadless = yes\nrecord = " + dir.file("a.csv") + "\n");
  ServiceRun run({"--config", dir.file("a.conf")}, {}, false);
  ASSERT_TRUE(wait_until([&] { return run.out().find("\nGO\n") != std::string::npos; })) << run.out() << run.err();
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_EQ(read_file(dir.file("a.csv")).rfind("time,elapsed_s,", 0), 0u);

  write_file(dir.file("b.conf"), "device = " + sim.port() + "\ntimeout = never\n");
  const auto bad = run_command({TAMBRIXOLE_DEMO_BINARY, "--config", dir.file("b.conf")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("tambrixole-demo: " + dir.file("b.conf") +
                              " line 2: --timeout expects a number of seconds above 0, got 'never'",
                          0),
            0u)
      << bad.err;

  // A FIFO with no writer is refused at once, never waited on.
  ASSERT_EQ(::mkfifo(dir.file("fifo.conf").c_str(), 0600), 0);
  const auto fifo = run_command({TAMBRIXOLE_DEMO_BINARY, "--config", dir.file("fifo.conf")});
  EXPECT_EQ(fifo.status, 2) << fifo.err;
  EXPECT_NE(fifo.err.find(dir.file("fifo.conf") + ": a FIFO, not a regular file"), std::string::npos) << fifo.err;
}

}  // namespace
}  // namespace systest
