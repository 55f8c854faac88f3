// The service side of a run: the notify protocol's socket and messages, and
// standard output in the journal's form.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "journal.h"
#include "notify.h"
#include "readings.h"

namespace {

using service::Priority;

// A datagram socket bound where $NOTIFY_SOCKET would name it.
class Listener {
 public:
  // notify_address works out the address here too, so the listener and the sender agree on a path
  // or an abstract name. A name it refuses fails the test and leaves the socket open but unbound.
  explicit Listener(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const auto a = service::notify_address(name);
    EXPECT_TRUE(a.has_value()) << name;
    if (a) {
      // The length matters: in an abstract name each byte up to len belongs to the name, so
      // binding with the size of the whole structure would bind a different one.
      EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&a->addr), a->len), 0) << name;
    }
  }
  ~Listener() { ::close(fd_); }
  // The messages that have come, one per datagram (a local datagram is
  // there as soon as its send has returned).
  std::vector<std::string> take() {
    std::vector<std::string> got;
    char buf[4096];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop; an empty
    // datagram gives 0 and is kept. Reading takes the messages off the queue, so a second take()
    // holds what came after the first.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
      got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int fd_;
};

TEST(NotifyAddress, PathsAndAbstractNames) {
  const auto path = service::notify_address("/run/systemd/notify");
  ASSERT_TRUE(path);
  EXPECT_STREQ(path->addr.sun_path, "/run/systemd/notify");
  EXPECT_EQ(path->len, offsetof(sockaddr_un, sun_path) + 20) << "the path and its NUL";

  const auto abstract = service::notify_address("@tx/notify");
  ASSERT_TRUE(abstract);
  EXPECT_EQ(abstract->addr.sun_path[0], '\0');
  // The '@' has become a NUL, so the name is compared from the second byte and by its length.
  EXPECT_EQ(std::string(abstract->addr.sun_path + 1, 9), "tx/notify");
  // The leading NUL and the nine characters of the name make 10.
  EXPECT_EQ(abstract->len, offsetof(sockaddr_un, sun_path) + 10) << "no NUL after an abstract name";

  // Refused are an empty name, two that start with neither '/' nor '@', a path that fills sun_path
  // and leaves no room for its NUL, and a path with a NUL inside. The explicit length 4 keeps that
  // NUL and the b; without it the string would be the valid path /a.
  for (const std::string& bad :
       std::vector<std::string>{"", "relative/notify", "notify", std::string(sizeof(sockaddr_un::sun_path), '/'),
                                std::string("/a\0b", 4)})
    EXPECT_FALSE(service::notify_address(bad)) << bad;
  // The longest path that fits: the slash and size - 2 characters leave one byte for the NUL.
  EXPECT_TRUE(service::notify_address("/" + std::string(sizeof(sockaddr_un::sun_path) - 2, 'x')));
}

TEST(Notifier, OneDatagramPerMessageToAPathOrAnAbstractName) {
  testing_support::TempDir dir;
  // Abstract names are shared within a network namespace, so the process id keeps two test runs at
  // once from binding the same one.
  const std::string abstract = "@tx-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {dir.file("notify"), abstract}) {
    Listener listener(name);
    const service::Notifier n(*service::notify_address(name));
    ASSERT_TRUE(n.active());
    EXPECT_TRUE(n.send("READY=1\nSTATUS=contact"));
    EXPECT_TRUE(n.send("WATCHDOG=1"));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"READY=1\nSTATUS=contact", "WATCHDOG=1"})) << name;
  }
  // Nobody listening any more, or never set up: a send fails quietly.
  EXPECT_FALSE(service::Notifier(*service::notify_address(dir.file("gone"))).send("WATCHDOG=1"));
  EXPECT_FALSE(service::Notifier().send("WATCHDOG=1"));
}

// The interval is given in microseconds and the result is half of it in nanoseconds: 20000000 is
// 20 s, which gives 10 s or 10'000'000'000. An unset or empty process id counts as a match; one
// that differs from the third argument or has text after the number gives 0. So does an interval
// that is unset, zero, negative, malformed or too large for 64 bits.
TEST(Watchdog, HalfTheIntervalAndOnlyForThisProcess) {
  struct Case {
    const char *usec, *pid;
    std::int64_t ns;
  } cases[] = {
      {"20000000", nullptr, 10'000'000'000},
      {"20000000", "", 10'000'000'000},
      {"20000000", "4242", 10'000'000'000},
      {"20000000", "4243", 0},
      {"2000000", "4242x", 0},
      {nullptr, nullptr, 0},
      {"0", nullptr, 0},
      {"-5", nullptr, 0},
      {"12s", nullptr, 0},
      {"99999999999999999999", nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::watchdog_interval_ns(c.usec, c.pid, 4242), c.ns)
        << (c.usec ? c.usec : "unset") << " " << (c.pid ? c.pid : "unset");
}

TEST(Status, NamesThePhaseAndWhatItWaitsFor) {
  using readings::Phase;
  // A pending command is its text and the time its wait began, here 1 s and 5 s. The literal is
  // split because D is a hex digit and would otherwise be read as part of the escape.
  const readings::PendingCommand query{"?", 1'000'000'000}, data_mode{
                                                                "\x1b"
                                                                "D",
                                                                5'000'000'000};
  const std::int64_t now = 41'500'000'000;
  // From 1 s to 41.5 s is 40.5 s, shown in whole seconds with the fraction dropped.
  EXPECT_EQ(service::status_text(Phase::contact, &query, now, 0), "contact: no answer to \"?\" for 40 s");
  // After 0.4 s of waiting the text names the command but no duration.
  EXPECT_EQ(service::status_text(Phase::data_mode, &data_mode, 5'400'000'000, 0),
            "data mode: waiting for the answer to \"<ESC>D\"");
  EXPECT_EQ(service::status_text(Phase::acquiring, nullptr, now, 12345), "acquiring, 12,345 readings");
  EXPECT_EQ(service::status_text(Phase::acquiring, nullptr, now, 999), "acquiring, 999 readings");
  // Halted leaves out both the pending command and the count, though both are passed.
  EXPECT_EQ(service::status_text(Phase::halted, &query, now, 12345), "instrument halted");
  // Silent: the time without data, not the question asked meanwhile.
  EXPECT_EQ(service::status_text(Phase::silent, &query, now, 12345, 29'400'000'000),
            "acquiring: no data for 12 s");
  // A last data time of 0 stands for no data so far, so no duration is worked out from it.
  EXPECT_EQ(service::status_text(Phase::silent, nullptr, now, 0, 0), "acquiring: no data yet");
  EXPECT_EQ(service::group_thousands(0), "0");
  EXPECT_EQ(service::group_thousands(1000), "1,000");
  EXPECT_EQ(service::group_thousands(3'141'592'653), "3,141,592,653");
}

// What the manager hears over a run: READY at once, a status with each
// phase, STOPPING once with the stop, the watchdog at its interval and never
// per wait.
TEST(ServiceNotes, ReadyStatusStoppingAndAWatchdogAtItsInterval) {
  using readings::Phase;
  // The readings are global state shared by the tests, so this one clears them first and again at
  // its end.
  readings::reset();
  readings::note_phase(Phase::contact);
  testing_support::TempDir dir;
  Listener listener(dir.file("notify"));
  const std::int64_t second = 1'000'000'000;
  // The run's times, from well before the readings' own clock stamps the
  // pending command: a command noted here has waited no time at all.
  const std::int64_t t0 = readings::elapsed_now_ns() - 100 * second;
  service::ServiceNotes notes(service::Notifier(*service::notify_address(dir.file("notify"))), 2 * second);
  notes.ready(t0);
  EXPECT_EQ(listener.take(), std::vector<std::string>{"READY=1\nSTATUS=contact\nWATCHDOG=1"});
  // ready() sent WATCHDOG=1 at t0 and so began the 2 s interval; half a second later 1.5 s are
  // left.
  EXPECT_EQ(notes.due_ms(t0 + second / 2), 1500);
  // 200 waits 10 ms apart, the last at 1.99 s, just short of the interval.
  for (std::int64_t t = t0; t < t0 + 2 * second; t += second / 100) notes.at_wait(t);
  EXPECT_EQ(listener.take(), std::vector<std::string>{}) << "nothing new within the interval";
  EXPECT_EQ(notes.due_ms(t0 + 2 * second + 1), 0);
  notes.at_wait(t0 + 2 * second + 1);
  EXPECT_EQ(listener.take(), std::vector<std::string>{"WATCHDOG=1"});

  readings::note_phase(Phase::acquiring);
  // The change of phase sends a status at once. The watchdog went out at 2 s + 1 ns and is not due
  // again, so this message is without it.
  notes.at_wait(t0 + 3 * second);
  readings::note_line(readings::LineKind::data);
  // The watchdog falls due at 4 s + 1 ns, one nanosecond after this wait, so nothing at all goes
  // out here.
  notes.at_wait(t0 + 4 * second);  // a new count, but not yet time for a new status
  // By now the periodic status and the watchdog are both due, and they share one datagram.
  notes.at_wait(t0 + 8 * second);
  readings::note_phase(Phase::stopping);
  readings::note_command("K00");
  // STOPPING=1 goes with the first status of the stopping phase; the wait after it sends the
  // halted status alone.
  notes.at_wait(t0 + 8 * second + 1);
  readings::note_command_done();
  readings::note_phase(Phase::halted);
  notes.at_wait(t0 + 8 * second + 2);
  EXPECT_EQ(listener.take(), (std::vector<std::string>{
                                 "STATUS=acquiring, 0 readings",
                                 "STATUS=acquiring, 1 readings\nWATCHDOG=1",
                                 "STOPPING=1\nSTATUS=stopping: waiting for the answer to \"K00\"",
                                 "STATUS=instrument halted",
                             }));
  readings::reset();
}

// A record that stalls is a status of its own at once (not at the next
// periodic one), with the rows waiting; writing again clears it.
TEST(ServiceNotes, ARecordThatStallsSaysSoAtOnce) {
  readings::reset();
  readings::note_phase(readings::Phase::acquiring);
  readings::RecorderCounters recorder;
  // The probe holds the local by reference, so an assignment to it shows at the next wait. It must
  // not be called once the test has returned.
  readings::set_recorder_probe([&recorder] { return recorder; });
  testing_support::TempDir dir;
  Listener listener(dir.file("notify"));
  const std::int64_t t0 = readings::elapsed_now_ns();
  service::ServiceNotes notes(service::Notifier(*service::notify_address(dir.file("notify"))), 0);
  notes.ready(t0);
  // The third value is the rows waiting and the last says whether the record is stalled. The wait
  // comes 1 ns after ready(), so a periodic status could not explain the message.
  recorder = {100, 0, 1234, true};
  notes.at_wait(t0 + 1);
  // Three rows still wait, but without the stall they are not mentioned.
  recorder = {1334, 0, 3, false};
  notes.at_wait(t0 + 2);
  EXPECT_EQ(listener.take(),
            (std::vector<std::string>{"READY=1\nSTATUS=acquiring, 0 readings",
                                      "STATUS=acquiring, 0 readings; record stalled, 1,234 rows waiting",
                                      "STATUS=acquiring, 0 readings"}));
  readings::reset();
}

// The monitor's read-back of the record: each file at once, then no more.
TEST(ServiceNotes, TheHistoryReadBackSaysWhichFile) {
  readings::reset();
  readings::note_phase(readings::Phase::acquiring);
  testing_support::TempDir dir;
  Listener listener(dir.file("notify"));
  const std::int64_t t0 = readings::elapsed_now_ns();
  service::ServiceNotes notes(service::Notifier(*service::notify_address(dir.file("notify"))), 0);
  readings::HistoryNote h;
  h.reading = true;
  h.file = 3;
  h.files = 7;
  // Noted before ready(), so the first message already names file 3.
  readings::note_history(h);
  notes.ready(t0);
  h.file = 4;
  readings::note_history(h);
  notes.at_wait(t0 + 1);
  // The flag alone ends the report; the file numbers keep their last values.
  h.reading = false;
  readings::note_history(h);
  notes.at_wait(t0 + 2);
  EXPECT_EQ(listener.take(),
            (std::vector<std::string>{"READY=1\nSTATUS=acquiring, 0 readings; history: reading 3 of 7 files",
                                      "STATUS=acquiring, 0 readings; history: reading 4 of 7 files",
                                      "STATUS=acquiring, 0 readings"}));
  readings::reset();
}

TEST(ServiceNotes, NoWatchdogNoBoundAndNoSocketNothingAtAll) {
  // Without a socket there is nothing to wake up for, so even a 2 s interval gives -1, which
  // stands for no bound on the wait.
  EXPECT_EQ(service::ServiceNotes(service::Notifier(), 2'000'000'000).due_ms(0), -1);
  testing_support::TempDir dir;
  Listener listener(dir.file("notify"));
  service::ServiceNotes notes(service::Notifier(*service::notify_address(dir.file("notify"))), 0);
  notes.ready(0);
  EXPECT_EQ(notes.due_ms(0), -1);
  // No phase is noted here, so contact comes from the readings' initial state; a test that notes a
  // phase has to reset them at its end for this to hold.
  EXPECT_EQ(listener.take(), std::vector<std::string>{"READY=1\nSTATUS=contact"});
}

TEST(JournalStream, OnlyTheDeviceAndInodeOfTheDescriptor) {
  testing_support::TempDir dir;
  std::FILE* f = std::fopen(dir.file("out").c_str(), "w");
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(::fstat(fileno(f), &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  EXPECT_TRUE(service::is_journal_stream(fileno(f), (dev + ":" + ino).c_str()));
  // Near misses: the inode or the device one too high, no colon, either half empty, a character
  // after or a space before, and an empty string. A match has to cover the whole string.
  for (const std::string& other : std::vector<std::string>{
           dev + ":" + std::to_string(st.st_ino + 1), std::to_string(st.st_dev + 1) + ":" + ino, dev + ino,
           ":" + ino, dev + ":", dev + ":" + ino + "x", " " + dev + ":" + ino, ""})
    EXPECT_FALSE(service::is_journal_stream(fileno(f), other.c_str())) << other;
  EXPECT_FALSE(service::is_journal_stream(fileno(f), nullptr));
  std::fclose(f);
}

// A console on the journal backend writing into memory.
class JournalTest : public testing::TestWithParam<bool> {
 protected:
  JournalTest() {
    out_ = open_memstream(&buf_, &size_);
    // The parameter decides whether data rows go to the log. The backend moves into the console,
    // and journal_ stays behind as a plain pointer for calls made directly on it.
    auto backend = std::make_unique<service::JournalBackend>(out_, -1, nullptr, GetParam());
    journal_ = backend.get();
    con_ = std::make_unique<console::Console>(std::move(backend));
  }
  // The console goes first because its backend writes to out_. The stream is closed before the
  // buffer is freed, since fclose can still update buf_; freeing it is the caller's part with
  // open_memstream.
  ~JournalTest() override {
    con_.reset();
    std::fclose(out_);
    std::free(buf_);
  }
  std::string log() {
    // buf_ and size_ are current only after a flush. The text is returned as a copy because later
    // output may move the buffer.
    std::fflush(out_);
    return std::string(buf_, size_);
  }
  console::Screen& s() { return con_->screen(); }
  void row(const std::string& text) {
    // Marks what follows as a data row, which the log takes only with the parameter set.
    journal_->begin_data_row();
    s().write(text);
    s().end_line();
  }

  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_;
  service::JournalBackend* journal_;
  std::unique_ptr<console::Console> con_;
};

// The screen as a run draws it: title and footer, messages, rows (one that
// fills the window's width exactly, one longer), a prompt that is cleared.
TEST_P(JournalTest, MessagesWithTheirPriorityAndRowsOnlyWhenAsked) {
  const bool rows = GetParam();
  journal_->write(Priority::info, "tambrixole-demo 1.0.0: device /dev/ttyUSB0");
  s().write("VARKENSTOLDE            DEMO PROGRAM");
  s().goto_xy(1, 25);
  s().write("USE COM1:               PRESS <ESC> TO QUIT");
  // The window is 79 columns wide. The title and footer drawn before this call do not appear in
  // the log.
  s().set_window(1, 3, 79, 23);
  s().write("Contact");
  s().end_line();
  row(" 3:   295.50 K     4999.875 Hz");
  // The bytes are code page 437: 0x01 is logged as U+263A and 0xe9 as U+0398, both in UTF-8. The
  // leading space is dropped.
  s().write(
      " 1:  \"IN\x01"
      "LET\xe9\"");
  s().end_line();
  s().goto_xy(10, 20);
  s().write("PRESS ANY KEY TO CONTINUE");
  // The prompt has no line end yet, so it is missing from the log taken at this wait.
  con_->delay_ms(0);
  const std::string at_prompt = log();
  // Clearing the window finishes the prompt's line, which is why it is logged here, ahead of GO.
  s().clear_window();
  s().write("GO");
  s().end_line();
  row(std::string(76, '9') + " Hz");           // exactly the width: the line end follows on the next row
  row(std::string(100, '8') + " K   1.0 Hz");  // wraps once
  // The bell leaves nothing in the log, and 0x1b becomes U+2190.
  s().write(
      "\x07"
      "HALT\x1b");
  s().end_line();
  journal_->write(Priority::warning, "lines rejected by the check: 3 (3 in all)");
  // The newline is logged as '?', which keeps the message on one line under its one priority
  // prefix.
  journal_->write(Priority::err, "TX-04127: 2 readings shown; ended\nby signal");
  con_->shutdown();

  EXPECT_EQ(at_prompt, "<6>tambrixole-demo 1.0.0: device /dev/ttyUSB0\n<6>Contact\n" +
                           std::string(rows ? "<6>3:   295.50 K     4999.875 Hz\n" : "") +
                           "<6>1:  \"IN\u263aLET\u0398\"\n")
      << "only whole lines, flushed where the program waits";
  std::string expected = at_prompt + "<6>PRESS ANY KEY TO CONTINUE\n<6>GO\n";
  // 76 digits and " Hz" make exactly 79 columns, and no blank line follows. The 100 digits split
  // into 79 and 21, each piece with its own prefix.
  if (rows)
    expected += "<6>" + std::string(76, '9') + " Hz\n" + "<6>" + std::string(79, '8') + "\n" + "<6>" +
                std::string(21, '8') + " K   1.0 Hz\n";
  expected +=
      "<6>HALT\u2190\n<4>lines rejected by the check: 3 (3 in all)\n"
      "<3>TX-04127: 2 readings shown; ended?by signal\n";
  EXPECT_EQ(log(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithRows" : "WithoutRows"; });

TEST(FaultReport, FirstAtOnceThenAtMostOncePerInterval) {
  service::FaultReport r(60);
  EXPECT_EQ(r.due(0, 0), std::nullopt);
  EXPECT_EQ(r.due_ms(0, 0), -1);
  EXPECT_EQ(r.due(5, 1), 1u) << "the first at once";
  EXPECT_EQ(r.due(6, 4), std::nullopt) << "held back";
  // The report at 5 ns holds the next back until 65 ns, so 59 ns are left; rounding down to 0
  // would make the caller spin.
  EXPECT_EQ(r.due_ms(6, 4), 1) << "due at 65 ns, a millisecond rounded up";
  EXPECT_EQ(r.due(64, 9), std::nullopt);
  EXPECT_EQ(r.due_ms(65, 9), 0);
  // The count passed in is a running total: 9 less the 1 already reported is 8.
  EXPECT_EQ(r.due(65, 9), 8u) << "those since the last report";
  EXPECT_EQ(r.due(500, 9), std::nullopt) << "none new";
  EXPECT_EQ(r.due_ms(500, 9), -1);
  // Asking at 500 ns with nothing new began no interval, so the next fault is reported at once.
  EXPECT_EQ(r.due(501, 10), 1u);
}

}  // namespace
