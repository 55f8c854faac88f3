// The messages of a run that cannot start or go on: each ends with what to
// do, and names only what applies (no TAMBRIXOLE_COM1 when -d was given).
#include "hints.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files.h"

namespace {

using pc::LineFault;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kMissing = "cannot open serial port /dev/ttyUSB9: no such device";
const std::string kBusy = "cannot open serial port /dev/ttyUSB0: busy: in use by another program";
const std::string kA = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string kB = "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";

TEST(OpenFailure, EndsWithTheFix) {
  // The values of an OpenFailure are, in order, the error text, the kind of fault, whether the
  // port came from -d, the ports plugged in and the programs holding the port. Of six ports, four
  // are named and 6 - 4 = 2 are counted.
  struct Case {
    const char* name;
    OpenFailure f;
    std::string expected;
  } cases[] = {
      {"missing, -d given, ports plugged in",
       {kMissing, LineFault::missing, true, {kA, kB}, {}},
       kMissing + "; serial ports plugged in: " + kA + ", " + kB + "; name the instrument's with -d PATH"},
      {"missing, -d given, none plugged in",
       {kMissing, LineFault::missing, true, {}, {}},
       kMissing + "; no serial adapter is plugged in (nothing in /dev/serial/by-id/): plug in the instrument's "
                  "adapter, or name its port with -d PATH"},
      {"missing, from the environment",
       {kMissing, LineFault::missing, false, {kA}, {}},
       kMissing + "; serial ports plugged in: " + kA + "; name the instrument's with -d PATH or TAMBRIXOLE_COM1"},
      {"not a tty",
       {"cannot open serial port /etc/passwd: not a tty", LineFault::not_tty, true, {}, {}},
       "cannot open serial port /etc/passwd: not a tty; no serial adapter is plugged in (nothing in "
       "/dev/serial/by-id/): plug in the instrument's adapter, or name its port with -d PATH"},
      {"many ports: four named, the rest counted",
       {kMissing, LineFault::missing, true, {"p1", "p2", "p3", "p4", "p5", "p6"}, {}},
       kMissing + "; serial ports plugged in: p1, p2, p3, p4 and 2 more in /dev/serial/by-id/; name the "
                  "instrument's with -d PATH"},
      {"busy, its holder known, another port plugged in",
       {kBusy, LineFault::busy, true, {kB}, {"picocom (pid 4711)"}},
       kBusy + ": picocom (pid 4711); end that program, or name another port with -d PATH: " + kB},
      {"busy, no other port",
       {kBusy, LineFault::busy, false, {}, {"a (pid 1)", "b (pid 2)"}},
       kBusy + ": a (pid 1), b (pid 2); end that program first, then start again"},
      {"permission: the dialout hint stands as it is",
       {"cannot open serial port /dev/ttyUSB0: permission denied (is your user in the dialout group?)",
        LineFault::denied, true, {kA}, {}},
       "cannot open serial port /dev/ttyUSB0: permission denied (is your user in the dialout group?)"},
      {"anything else: the error alone",
       {"cannot open serial port /dev/ttyUSB0: Input/output error", LineFault::other, true, {kA}, {}},
       "cannot open serial port /dev/ttyUSB0: Input/output error"},
  };
  for (const auto& c : cases) {
    const std::string text = open_failure_text(c.f);
    EXPECT_EQ(text, c.expected) << c.name;
    // The environment variable may be named just when the port did not come from -d and is
    // missing. The busy case without -d shows that the first condition alone is not enough.
    EXPECT_EQ(has(text, "TAMBRIXOLE_COM1"), !c.f.device_option && c.f.fault == LineFault::missing) << c.name;
    EXPECT_FALSE(has(text, "\n")) << c.name;
  }
}

// The ports offered leave out the one that failed, however it is named.
TEST(OpenFailure, LooksUpThePortsAndLeavesOutTheFailedOne) {
  // The failed port is given by its plain path, but the folder lists it under a link name, so the
  // two match only once the link is followed. The other entry leads to /dev/null and must stay in
  // the offer.
  testing_support::temp_dir dir;
  const std::string file = dir.file("plain");
  std::ofstream(file) << "x";
  std::filesystem::create_directory(dir.file("by-id"));
  std::filesystem::create_symlink(file, dir.file("by-id/usb-the-failed-one"));
  std::filesystem::create_symlink("/dev/null", dir.file("by-id/usb-another"));
  const pc::LineError e("cannot open serial port " + file + ": not a tty", LineFault::not_tty);
  EXPECT_EQ(open_failure_text(e, file, true, dir.file("by-id")),
            std::string(e.what()) + "; serial ports plugged in: " + dir.file("by-id/usb-another") +
                "; name the instrument's with -d PATH");
}

TEST(SerialPorts, TheEntriesOfTheFolderSorted) {
  testing_support::temp_dir dir;
  // B is created before A, so a list in order of creation would fail. Both links lead to the same
  // device, and still both entries are listed: nothing is merged by target.
  for (const char* name : {"usb-B-port0", "usb-A-port0"})
    std::filesystem::create_symlink("/dev/null", dir.file(name));
  EXPECT_EQ(serial_ports(dir.path()), (std::vector<std::string>{dir.file("usb-A-port0"), dir.file("usb-B-port0")}));
  // A folder that does not exist gives an empty list, not an exception; that is also the state
  // with no adapter plugged in.
  EXPECT_TRUE(serial_ports(dir.file("no-such-folder")).empty());
}

TEST(PortHolders, NamesTheProcessThatHasTheDeviceOpen) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // ttyname returns storage that a later call may overwrite, so the name is copied into a string
  // at once.
  const std::string path = ttyname(slave);
  EXPECT_TRUE(port_holders(path).empty()) << "this process is left out";
  // The child writes one byte into this pipe when it is up, and the parent's read waits for it, so
  // the search for holders does not depend on timing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must not return from here, or it would run the rest of the tests a second time.
  // _exit also skips the exit handlers and the stream buffers it shares by copy with the parent.
  if (child == 0) {  // holds the slave (inherited) until killed
    close(master);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  // From here on the child alone has the slave open, so the one holder expected below can be no
  // other process of this test.
  close(slave);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The result is taken while the child lives, but checked after it is killed, reaped and the
  // descriptors are closed: a failed ASSERT returns from the test at once and would leave all of
  // that behind.
  const auto holders = port_holders(path);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(holders.size(), 1u);
  // Only the ending is compared, because the name before it is that of the test program itself,
  // which depends on how it was built.
  EXPECT_TRUE(holders[0].ends_with(" (pid " + std::to_string(child) + ")")) << holders[0];
  EXPECT_TRUE(port_holders("/no/such/device").empty());
}

TEST(ContactFix, OnlyForTheUnansweredContactQuery) {
  // The advice needs both conditions: the run ended with no answer, and the query left open was
  // "?". The second and third cases break one of them, the last case the other.
  struct Case {
    readings::Phase end;
    const char* unanswered;
    bool fix;
  } cases[] = {
      {readings::Phase::no_answer, "?", true},
      {readings::Phase::no_answer, "K00", false},
      {readings::Phase::no_answer, "\x1b" "D", false},
      {readings::Phase::halted, "?", false},
  };
  for (const auto& c : cases) {
    Outcome o;
    o.end = c.end;
    o.unanswered = c.unanswered;
    o.device = "/dev/ttyUSB0";
    const std::string fix = contact_fix(o);
    EXPECT_EQ(!fix.empty(), c.fix) << c.unanswered;
    // For the cases without advice the empty text has been checked already, and there are no parts
    // to look for.
    if (!c.fix) continue;
    for (const char* part : {"switched on", "cable", "9600 baud 8N1", "/dev/ttyUSB0 is its port"})
      EXPECT_TRUE(has(fix, part)) << part << " in " << fix;
    EXPECT_TRUE(fix.ends_with("(name another with -d PATH)")) << fix;
  }
}

TEST(BadCommandLine, TheErrorThenAShortUsageLinePointingAtHelp) {
  const std::string text = bad_command_line("unknown option '--bogus'");
  // The first newline parts the error from the usage line. The check at the end finds no other, so
  // the text carries no newline at its end either.
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.substr(0, nl), "unknown option '--bogus'");
  const std::string usage = text.substr(nl + 1);
  EXPECT_TRUE(usage.starts_with("usage: tambrixole-demo ")) << usage;
  EXPECT_TRUE(has(usage, "--help")) << usage;
  // 79 characters fit on one row of an 80-column terminal.
  EXPECT_LE(usage.size(), 79u) << usage;
  EXPECT_FALSE(has(usage, "\n"));
}

TEST(SummaryLine, NamesTheRecordFileAndTheUrl) {
  readings::State s;
  Outcome o;
  // With nothing set, the line still gives its three counts as 0 and says that there is no serial
  // number; the parts for the record and the address are left out, not shown empty.
  EXPECT_EQ(summary_line(o, s), "no serial number: 0 readings shown, 0 lines rejected, 0 commands repeated; "
                                "instrument halted");
  // The name holds the sequence ESC [2J, which clears a terminal when printed. The summary must
  // show a ? for the escape byte, and the rest of the name as plain text.
  o.record_file = "run\x1b[2J.csv";
  o.rows_recorded = 1200;
  o.rows_lost = 35;
  o.listen_url = "http://127.0.0.1:9750/";
  EXPECT_TRUE(summary_line(o, s).ends_with(
      "; instrument halted; recorded to run?[2J.csv: 1200 rows written, 35 lost; served at http://127.0.0.1:9750/"))
      << summary_line(o, s);
}

}  // namespace

// A record refused under our unit: the sandbox named with the drop-in that
// allows the folder, only for a refusal the sandbox makes (read-only, or
// denied under the home folders) outside the folders the unit may write;
// anything else keeps its own text.
TEST(SandboxRefusal, NamesTheDropInOnlyWhereTheSandboxRefused) {
  const std::string head = "cannot record to 'P'";
  // A path under any of these folders is not put down to the sandbox, so it yields an empty text.
  // Only the first of them, the state folder, is named in the message.
  const std::vector<std::string> writable{"/var/lib/tambrixole", "/tmp", "/var/tmp"};
  // Shared by the read-only cases. The case under /home spells out its own ending, because there
  // ProtectHome=no has to be added as well.
  const std::string dropin = ": systemctl edit tambrixole@a, add the lines [Service] and ReadWritePaths=";
  // The error number and the place decide together. EROFS counts anywhere outside the writable
  // folders, EACCES only under the home folders, and ENOENT not at all. The relative path climbs
  // three levels from /var/lib/tambrixole to the root, which makes it /srv/a.csv. The folder
  // tambrixole2 shows that paths are compared by whole components: by characters alone it would
  // seem to lie inside the state folder.
  const struct {
    const char* name;
    std::string path;
    int err;
    std::string unit;
    std::string expected;  // empty: not the sandbox's
  } cases[] = {
      {"read-only outside", "/srv/lab/a.csv", EROFS, "tambrixole@a.service",
       head + ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
              "its state folder /var/lib/tambrixole); to allow /srv/lab" + dropin +
           "/srv/lab, then systemctl restart tambrixole@a"},
      {"denied under /home", "/home/lab/rec/a.csv", EACCES, "tambrixole@a.service",
       head + ": Permission denied: the sandbox of tambrixole@a.service refused it (the unit writes only to its "
              "state folder /var/lib/tambrixole); to allow /home/lab/rec: systemctl edit tambrixole@a, add the "
              "lines [Service], ProtectHome=no and ReadWritePaths=/home/lab/rec, then systemctl restart "
              "tambrixole@a"},
      {"relative, from the working folder", "../../../srv/a.csv", EROFS, "tambrixole@a.service",
       head + ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
              "its state folder /var/lib/tambrixole); to allow /srv" + dropin + "/srv, then systemctl restart "
              "tambrixole@a"},
      {"denied elsewhere: the folder's permissions", "/srv/lab/a.csv", EACCES, "tambrixole@a.service", ""},
      {"in the state folder: its permissions", "/var/lib/tambrixole/sub/a.csv", EACCES, "tambrixole@a.service", ""},
      {"in the state folder, relative", "a.csv", EACCES, "tambrixole@a.service", ""},
      {"a folder of the same prefix is outside", "/var/lib/tambrixole2/a.csv", EROFS, "tambrixole@a.service",
       head + ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
              "its state folder /var/lib/tambrixole); to allow /var/lib/tambrixole2" + dropin +
           "/var/lib/tambrixole2, then systemctl restart tambrixole@a"},
      {"the private /tmp", "/tmp/a.csv", EROFS, "tambrixole@a.service", ""},
      {"a missing folder is no refusal", "/srv/none/a.csv", ENOENT, "tambrixole@a.service", ""},
      {"not run as our unit", "/srv/lab/a.csv", EROFS, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fifth value is the working folder, from which relative paths are resolved; here it is
    // the state folder, so a bare a.csv lies inside it.
    EXPECT_EQ(sandbox_refusal({head, c.path, c.err, c.unit, "/var/lib/tambrixole", writable}), c.expected);
  }
}

TEST(SandboxRefusal, TheUnitFromTheCgroup) {
  EXPECT_EQ(service_unit("0::/system.slice/system-tambrixole.slice/tambrixole@a.service\n"),
            "tambrixole@a.service");
  // The unit stands on the middle one of three lines, so neither the first line nor the last may
  // decide alone.
  EXPECT_EQ(service_unit("12:pids:/system.slice\n1:name=systemd:/system.slice/system-tambrixole.slice/"
                         "tambrixole@lab-2.service\n0::/\n"),
            "tambrixole@lab-2.service");
  // None of these is our unit: a login session, another service, a template whose name merely
  // starts the same, our template without an instance name, and an empty text. Each must give an
  // empty name, the value for which sandbox_refusal stays silent.
  for (const char* other : {"0::/user.slice/user-1000.slice/session-2.scope\n", "0::/system.slice/tx-sim-a.service\n",
                            "0::/system.slice/tambrixole-sim@a.service\n", "0::/tambrixole@.service\n", ""})
    EXPECT_EQ(service_unit(other), "") << other;
}
