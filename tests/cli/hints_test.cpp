// The messages of a run that cannot start or go on: each ends with what to
// do, and names only what applies (no TAMBRIXOLE_COM1 when -d was given).
#include "hints.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "files.h"
#include "pseudo_terminal.h"

namespace {

using pc::LineFault;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string missing_text = "cannot open serial port /dev/ttyUSB9: no such device";
const std::string busy_text = "cannot open serial port /dev/ttyUSB0: busy: in use by another program";
const std::string port_a = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string port_b = "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";

TEST(OpenFailure, EndsWithTheFix) {
  // Each case hands over the facts as already gathered: the error's text, the kind of fault,
  // whether -d was given, the ports to offer and the holders. That way the wording is checked
  // without a real device.
  struct Case {
    const char* name;
    OpenFailure f;
    std::string expected;
  } cases[] = {
      {"missing, -d given, ports plugged in",
       {missing_text, LineFault::missing, true, {port_a, port_b}, {}},
       missing_text + "; serial ports plugged in: " + port_a + ", " + port_b +
           "; name the instrument's with -d PATH"},
      {"missing, -d given, none plugged in",
       {missing_text, LineFault::missing, true, {}, {}},
       missing_text +
           "; no serial adapter is plugged in (nothing in /dev/serial/by-id/): plug in the instrument's "
           "adapter, or name its port with -d PATH"},
      {"missing, from the environment",
       {missing_text, LineFault::missing, false, {port_a}, {}},
       missing_text + "; serial ports plugged in: " + port_a +
           "; name the instrument's with -d PATH or TAMBRIXOLE_COM1"},
      {"not a tty",
       {"cannot open serial port /etc/passwd: not a tty", LineFault::not_tty, true, {}, {}},
       "cannot open serial port /etc/passwd: not a tty; no serial adapter is plugged in (nothing in "
       "/dev/serial/by-id/): plug in the instrument's adapter, or name its port with -d PATH"},
      {"many ports: four named, the rest counted",
       {missing_text, LineFault::missing, true, {"p1", "p2", "p3", "p4", "p5", "p6"}, {}},
       missing_text + "; serial ports plugged in: p1, p2, p3, p4 and 2 more in /dev/serial/by-id/; name the "
                      "instrument's with -d PATH"},
      {"busy, its holder known, another port plugged in",
       {busy_text, LineFault::busy, true, {port_b}, {"picocom (pid 4711)"}},
       busy_text + ": picocom (pid 4711); end that program, or name another port with -d PATH: " + port_b},
      {"busy, no other port",
       {busy_text, LineFault::busy, false, {}, {"a (pid 1)", "b (pid 2)"}},
       busy_text + ": a (pid 1), b (pid 2); end that program first, then start again"},
      {"permission: the dialout hint stands as it is",
       {"cannot open serial port /dev/ttyUSB0: permission denied (is your user in the dialout group?)",
        LineFault::denied,
        true,
        {port_a},
        {}},
       "cannot open serial port /dev/ttyUSB0: permission denied (is your user in the dialout group?)"},
      {"anything else: the error alone",
       {"cannot open serial port /dev/ttyUSB0: Input/output error", LineFault::other, true, {port_a}, {}},
       "cannot open serial port /dev/ttyUSB0: Input/output error"},
  };
  for (const auto& c : cases) {
    const std::string text = open_failure_text(c.f);
    EXPECT_EQ(text, c.expected) << c.name;
    // The variable shows up just when the port is missing and -d was not given. The busy case
    // without -d has no other port to offer, so the variable stays out there too.
    EXPECT_EQ(has(text, "TAMBRIXOLE_COM1"), !c.f.device_option && c.f.fault == LineFault::missing) << c.name;
    EXPECT_FALSE(has(text, "\n")) << c.name;
  }
}

// The ports offered leave out the one that failed, however it is named.
TEST(OpenFailure, LooksUpThePortsAndLeavesOutTheFailedOne) {
  testing_support::TempDir dir;
  // The failed port goes by the name plain here and by usb-the-failed-one in the folder. The two
  // names have nothing in common, so leaving it out depends on following the link to the same
  // file.
  const std::string file = dir.file("plain");
  std::ofstream(file) << "x";
  std::filesystem::create_directory(dir.file("by-id"));
  std::filesystem::create_symlink(file, dir.file("by-id/usb-the-failed-one"));
  // This link leads to a different file, so it is the one port left to offer.
  std::filesystem::create_symlink("/dev/null", dir.file("by-id/usb-another"));
  const pc::LineError e("cannot open serial port " + file + ": not a tty", LineFault::not_tty);
  EXPECT_EQ(open_failure_text(e, file, true, dir.file("by-id")),
            std::string(e.what()) + "; serial ports plugged in: " + dir.file("by-id/usb-another") +
                "; name the instrument's with -d PATH");
}

TEST(SerialPorts, TheEntriesOfTheFolderSorted) {
  testing_support::TempDir dir;
  for (const char* name : {"usb-B-port0", "usb-A-port0"})
    std::filesystem::create_symlink("/dev/null", dir.file(name));
  EXPECT_EQ(serial_ports(dir.path()),
            (std::vector<std::string>{dir.file("usb-A-port0"), dir.file("usb-B-port0")}));
  // A folder that does not exist counts as no ports, not as an error.
  EXPECT_TRUE(serial_ports(dir.file("no-such-folder")).empty());
}

// A child that keeps KEEP open (and nothing else of ours) until killed.
class Holder {
 public:
  // PREPARE runs in the child then (what it opens stays open); what it
  // returns is the child's report ("ready" when all went well).
  explicit Holder(std::vector<int> keep, std::function<std::string()> prepare = {}) {
    // The pipe carries the child's report and makes the constructor wait for it. On return the
    // child has closed what it should not hold and PREPARE has run, so a look for holders finds a
    // settled state.
    int ready[2];
    if (pipe(ready) != 0) return;
    // A failed fork leaves -1 in pid_; the parent then closes the one write end, reads end of file
    // at once and keeps an empty report.
    pid_ = fork();
    if (pid_ == 0) {
      // The fork copied the test's open descriptors, both ends of the pty among them. Left open,
      // they would make the child a holder of devices it is not meant to have. Descriptors 0 to 2
      // stay as they are.
      for (int fd = 3; fd < 1024; ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end() && fd != ready[1]) close(fd);
      // This comes after the closing loop, which would otherwise close what PREPARE opens.
      std::string report = prepare ? prepare() : "ready";
      // The newline marks the end of the report. The child keeps its write end open while it
      // pauses, so the parent cannot wait for end of file instead.
      report += '\n';
      (void)!write(ready[1], report.data(), report.size());
      pause();
      _exit(0);
    }
    // With its own write end open the parent would never see end of file, and a child that died
    // before reporting would hang the loop below.
    close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') report_ += c;
    close(ready[0]);
  }
  ~Holder() {
    // The guard matters: kill with -1 signals every process this user may signal, and with 0 the
    // whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Waiting collects the child, so its process and descriptors are gone before the next test
    // looks for holders.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::string& report() const { return report_; }

 private:
  pid_t pid_ = -1;
  std::string report_;
};

// The bracket and the word pid are part of the match, so process 711 is not taken for 4711: that
// text ends with 711) but not with (pid 711).
std::string named(pid_t pid) { return " (pid " + std::to_string(pid) + ")"; }

// Named: a program with the device open. Left out: this process, and the one
// that holds the pty's master side as well (the simulator providing it).
TEST(PortHolders, NamesTheProcessThatHasTheDeviceOpen) {
  testing_support::Pty pty;
  ASSERT_FALSE(pty.path.empty());
  EXPECT_TRUE(port_holders(pty.path).empty()) << "this process is left out";
  const Holder host({pty.slave});
  const Holder provider({pty.master, pty.slave});
  // The temporary Pty lives to the end of the statement, so its master is still open when the
  // child is forked.
  const Holder other_master({testing_support::Pty().master});  // another pty's master is not ours
  const auto holders = port_holders(pty.path);
  ASSERT_EQ(holders.size(), 1u) << testing::PrintToString(holders);
  EXPECT_TRUE(holders[0].ends_with(named(host.pid()))) << holders[0];
  EXPECT_TRUE(port_holders("/no/such/device").empty());
}

// A container's /dev/pts/N is another file with the same name and device
// number: whoever holds it does not hold ours.
TEST(PortHolders, NotTheHolderOfANamesakeInAnotherDevptsInstance) {
  testing_support::Pty pty;
  ASSERT_FALSE(pty.path.empty());
  struct stat ours {};
  ASSERT_EQ(stat(pty.path.c_str(), &ours), 0);
  const Holder namesake({}, [&]() -> std::string {
    // The child gets a mount namespace of its own, made private before the mount; under shared
    // propagation the new devpts would also cover the /dev/pts that the test itself uses.
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
      return std::string("mounting a fresh devpts over /dev/pts: ") + strerror(errno);
    // A fresh instance numbers from 0: open masters up to our number.
    for (;;) {
      // Each open takes the lowest free number, and the masters are left open so that it climbs:
      // to reach /dev/pts/3 four are opened, 0 to 3.
      const int m = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
      char name[64];
      if (m < 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0)
        return std::string("a pty in the fresh devpts: ") + strerror(errno);
      if (pty.path != name) continue;
      struct stat theirs {};
      if (open(name, O_RDWR | O_NOCTTY) < 0 || stat(name, &theirs) != 0)
        return std::string("opening its ") + name + ": " + strerror(errno);
      // Ready needs the same device number as well as the same name; were either different, the
      // test would not show that two instances are told apart.
      return theirs.st_rdev == ours.st_rdev ? "ready" : "its " + std::string(name) + " has another device number";
    }
  });
  if (namesake.report() != "ready")
    GTEST_SKIP() << "no second devpts instance here (needs root): " << namesake.report();
  const Holder host({pty.slave});
  const auto holders = port_holders(pty.path);
  ASSERT_EQ(holders.size(), 1u) << testing::PrintToString(holders);
  EXPECT_TRUE(holders[0].ends_with(named(host.pid()))) << holders[0];
}

// Any other device is one device whatever node opens it: a container's /dev
// has its own node for the adapter it is given, and its program holds ours.
TEST(PortHolders, ADeviceOpenedThroughANodeOfItsOwn) {
  testing_support::TempDir dir;
  const std::string node = dir.file("ttyUSB0");
  struct stat full {};  // a device no one's standard streams are
  ASSERT_EQ(stat("/dev/full", &full), 0);
  // The node has another path but the device number of /dev/full, so comparing paths alone would
  // miss its holder.
  if (mknod(node.c_str(), S_IFCHR | 0600, full.st_rdev) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root): " << strerror(errno);
  const int fd = open(node.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) GTEST_SKIP() << "cannot open a device node in " << dir.path() << ": " << strerror(errno);
  const Holder other({fd});
  close(fd);
  const auto holders = port_holders("/dev/full");
  const auto is_other = [&](const std::string& h) { return h.ends_with(named(other.pid())); };
  // Counts the child alone, since other programs on the machine may have /dev/full open too.
  EXPECT_EQ(std::count_if(holders.begin(), holders.end(), is_other), 1) << testing::PrintToString(holders);
}

TEST(ContactFix, OnlyForTheUnansweredContactQuery) {
  // Both conditions count: an unanswered K00 gets no advice, nor does a halted run whose
  // unanswered text is a question mark. The escape and the D are separate literals because D is a
  // hex digit and would be read into the escape's number.
  struct Case {
    readings::Phase end;
    const char* unanswered;
    bool fix;
  } cases[] = {
      {readings::Phase::no_answer, "?", true},
      {readings::Phase::no_answer, "K00", false},
      {readings::Phase::no_answer,
       "\x1b"
       "D",
       false},
      {readings::Phase::halted, "?", false},
  };
  for (const auto& c : cases) {
    Outcome o;
    o.end = c.end;
    o.unanswered = c.unanswered;
    o.device = "/dev/ttyUSB0";
    const std::string fix = contact_fix(o);
    EXPECT_EQ(!fix.empty(), c.fix) << c.unanswered;
    if (!c.fix) continue;
    for (const char* part : {"switched on", "cable", "9600 baud 8N1", "/dev/ttyUSB0 is its port"})
      EXPECT_TRUE(has(fix, part)) << part << " in " << fix;
    EXPECT_TRUE(fix.ends_with("(name another with -d PATH)")) << fix;
  }
}

TEST(BadCommandLine, TheErrorThenAShortUsageLinePointingAtHelp) {
  const std::string text = bad_command_line("unknown option '--bogus'");
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.substr(0, nl), "unknown option '--bogus'");
  const std::string usage = text.substr(nl + 1);
  EXPECT_TRUE(usage.starts_with("usage: tambrixole-demo ")) << usage;
  EXPECT_TRUE(has(usage, "--help")) << usage;
  // With at most 79 characters the line fits an 80-column terminal without wrapping.
  EXPECT_LE(usage.size(), 79u) << usage;
  EXPECT_FALSE(has(usage, "\n"));
}

TEST(SummaryLine, NamesTheRecordFileAndTheUrl) {
  readings::State s;
  Outcome o;
  EXPECT_EQ(summary_line(o, s),
            "no serial number: 0 readings shown, 0 lines rejected, 0 commands repeated; "
            "instrument halted");
  // ESC [2J would clear a terminal's screen; the summary shows the escape character as a question
  // mark, so this name prints as harmless text.
  o.record_file = "run\x1b[2J.csv";
  o.rows_recorded = 1200;
  o.rows_lost = 35;
  o.listen_url = "http://127.0.0.1:9750/";
  EXPECT_TRUE(summary_line(o, s).ends_with(
      "; instrument halted; recorded to run?[2J.csv; served at http://127.0.0.1:9750/"))
      << summary_line(o, s);
}

}  // namespace

// A record refused under our unit: the sandbox named with the drop-in that
// allows the folder, only for a refusal the sandbox makes (read-only, or
// denied under the home folders) outside the folders the unit may write;
// anything else keeps its own text.
TEST(SandboxRefusal, NamesTheDropInOnlyWhereTheSandboxRefused) {
  const std::string head = "cannot record to 'P'";
  // Folders are compared by whole parts: /var/lib/tambrixole2 begins with the same letters as the
  // first entry but lies outside it, so a refusal there gets the advice.
  const std::vector<std::string> writable{"/var/lib/tambrixole", "/tmp", "/var/tmp"};
  // The ending for a read-only refusal. The case under /home spells out its own, because
  // ProtectHome=no has to come in before the path.
  const std::string dropin = ": systemctl edit tambrixole@a, add the lines [Service] and ReadWritePaths=";
  const struct {
    const char* name;
    std::string path;
    int err;
    std::string unit;
    std::string expected;  // empty: not the sandbox's
  } cases[] = {
      {"read-only outside", "/srv/lab/a.csv", EROFS, "tambrixole@a.service",
       head +
           ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
           "its state folder /var/lib/tambrixole); to allow /srv/lab" +
           dropin + "/srv/lab, then systemctl restart tambrixole@a"},
      {"denied under /home", "/home/lab/rec/a.csv", EACCES, "tambrixole@a.service",
       head + ": Permission denied: the sandbox of tambrixole@a.service refused it (the unit writes only to its "
              "state folder /var/lib/tambrixole); to allow /home/lab/rec: systemctl edit tambrixole@a, add the "
              "lines [Service], ProtectHome=no and ReadWritePaths=/home/lab/rec, then systemctl restart "
              "tambrixole@a"},
      {"relative, from the working folder", "../../../srv/a.csv", EROFS, "tambrixole@a.service",
       head +
           ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
           "its state folder /var/lib/tambrixole); to allow /srv" +
           dropin +
           "/srv, then systemctl restart "
           "tambrixole@a"},
      {"denied elsewhere: the folder's permissions", "/srv/lab/a.csv", EACCES, "tambrixole@a.service", ""},
      {"in the state folder: its permissions", "/var/lib/tambrixole/sub/a.csv", EACCES, "tambrixole@a.service",
       ""},
      {"in the state folder, relative", "a.csv", EACCES, "tambrixole@a.service", ""},
      {"a folder of the same prefix is outside", "/var/lib/tambrixole2/a.csv", EROFS, "tambrixole@a.service",
       head +
           ": Read-only file system: the sandbox of tambrixole@a.service refused it (the unit writes only to "
           "its state folder /var/lib/tambrixole); to allow /var/lib/tambrixole2" +
           dropin + "/var/lib/tambrixole2, then systemctl restart tambrixole@a"},
      {"the private /tmp", "/tmp/a.csv", EROFS, "tambrixole@a.service", ""},
      {"a missing folder is no refusal", "/srv/none/a.csv", ENOENT, "tambrixole@a.service", ""},
      {"not run as our unit", "/srv/lab/a.csv", EROFS, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Relative paths start from /var/lib/tambrixole: ../../../srv/a.csv climbs three folders to
    // the root and gives /srv, while a.csv stays in the state folder and gets no advice.
    EXPECT_EQ(sandbox_refusal({head, c.path, c.err, c.unit, "/var/lib/tambrixole", writable}), c.expected);
  }
}

TEST(SandboxRefusal, TheUnitFromTheCgroup) {
  EXPECT_EQ(service_unit("0::/system.slice/system-tambrixole.slice/tambrixole@a.service\n"),
            "tambrixole@a.service");
  // Several lines, as with cgroup v1: the unit is found in the middle one, though the first ends
  // in a slice and the last names just the root.
  EXPECT_EQ(service_unit("12:pids:/system.slice\n1:name=systemd:/system.slice/system-tambrixole.slice/"
                         "tambrixole@lab-2.service\n0::/\n"),
            "tambrixole@lab-2.service");
  // Near misses: a login session, a service of another name, one whose name merely starts with
  // tambrixole, a template without an instance, and empty text.
  for (const char* other :
       {"0::/user.slice/user-1000.slice/session-2.scope\n", "0::/system.slice/tx-sim-a.service\n",
        "0::/system.slice/tambrixole-sim@a.service\n", "0::/tambrixole@.service\n", ""})
    EXPECT_EQ(service_unit(other), "") << other;
}
