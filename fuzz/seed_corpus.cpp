// Writes starting inputs for the targets into DIR/NAME/: what the simulator
// sends with each of its faults, and the fixtures of the unit tests. fuzz/run
// --seed runs it once into build-fuzz/seeds, fuzzes from there, and keeps
// the minimized result; the kept corpus is what the tree holds.
//
//   fuzz_seed_corpus DIR
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "crc.h"
#include "hex.h"
#include "log.h"
#include "log_format.h"
#include "recorder.h"
#include "session.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string framed(const std::string& payload) {
  std::uint16_t acc = 0;
  for (const char c : payload) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return payload + HEX4(acc).str();
}

// A whole run against the simulator: what it sends after each of the
// program's commands, the stream after "G" for two seconds. LOG, when
// given, gets the run's frame log as the simulator's --log writes it.
std::vector<std::string> simulated_run(const sim::InstrumentConfig& cfg, std::string* log = nullptr) {
  sim::Session s(cfg);
  std::vector<std::string> out;
  sim::SimTime now{};
  const std::string esc(1, '\x1b');
  for (const std::string& cmd : std::vector<std::string>{"?", esc + "D", "X", "D", "G", "K00", "H"}) {
    std::string reply = s.step(now, framed(cmd) + "\r");
    for (int i = 0; i < (cmd == "G" ? 40 : 3); ++i) {
      now += 50ms;
      reply += s.step(now);
    }
    out.push_back(reply);
  }
  if (log) {
    sim::LogFormatter f(9600, 1797961201'123'000'000LL);
    *log = std::string(framelog::log_header) + "\n";
    for (const auto& e : s.take_log()) *log += f.format(e);
  }
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

// The same run as the replies target reads it: each reply a
// FuzzedDataProvider string (a backslash doubled, ended by a backslash and
// another byte), each taken as raw bytes (a 1 among the bool bytes, which
// are read from the end).
std::string as_replies(const std::vector<std::string>& replies) {
  std::string strings, bools;
  for (const auto& r : replies) {
    for (const char c : r.substr(0, 300)) {
      strings += c;
      if (c == '\\') strings += '\\';
    }
    strings += "\\n";
    bools.insert(bools.begin(), '\x01');
  }
  return strings + bools;
}

std::string nul_joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : std::string(1, '\0')) + w;
  return out;
}

void write(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];

  // The simulator with each of its faults.
  std::vector<std::pair<std::string, sim::InstrumentConfig>> configs;
  auto add = [&configs](const std::string& name, auto change) {
    sim::InstrumentConfig c;
    c.baud = 0;
    c.rate = 40;
    change(c);
    configs.emplace_back(name, c);
  };
  add("plain", [](auto&) {});
  add("cr", [](auto& c) { c.end = sim::LineEnd::cr; });
  add("lf", [](auto& c) { c.end = sim::LineEnd::lf; });
  add("bad_crc", [](auto& c) { c.faults.bad_crc = 0.3; });
  add("noise", [](auto& c) { c.faults.noise = 0.3; });
  add("long_line", [](auto& c) { c.faults.long_line = true; });
  add("self_test_bad", [](auto& c) { c.faults.self_test = "010"; });
  add("silent", [](auto& c) { c.faults.silent = 2; });
  add("wrong_reply", [](auto& c) { c.faults.wrong_reply = 2; });
  add("all_labels", [](auto& c) { c.label_all(); });
  for (const auto& [name, cfg] : configs) {
    std::string log;
    const auto replies = simulated_run(cfg, &log);
    const std::string run = joined(replies).substr(0, 4000);
    write(root / "framelog", name, std::string(1, '\0') + log.substr(0, 4000));
    // Batches of 16 bytes, then the same drained after every batch.
    write(root / "receive", name, std::string(1, '\x0f') + run);
    write(root / "receive", name + "_drained", std::string(1, '\x8f') + run);
    write(root / "replies", name, as_replies(replies));
  }

  // The unit tests' fixtures.
  write(root / "receive", "dataline",
        std::string(1, '\x80') + framed("D 03 295.50 4999.875") + "\r\n" + framed("D 12  -3.25 00000100") + "\r" +
            framed("D1") + "\n");
  write(root / "numbers", "real", "295.50");
  write(root / "numbers", "exponent", "2.5E02");
  write(root / "numbers", "hex_exponent", "1E$A");
  write(root / "numbers", "hex", "-$80000000");
  write(root / "numbers", "blanks", "  -0.001");
  write(root / "keys", "arrows", "\x1b[A\x1b[1;5A\x1bOP\x1b[15~");
  write(root / "keys", "linux_f1", "\x1b[[A\x1b[[1A");
  write(root / "keys", "alt", "\x1bx\x1b\x1b\x1b[");
  const std::string header = std::string(record::csv_header) + "\n";
  write(root / "record_file", "whole",
        header + "2026-12-22T20:13:16.668Z,1.032,TX-04127,LAB-2,1,INLET,295.81,4955.54\n");
  write(root / "record_file", "torn", header + "2026-12-22T20:13:16.668Z,1.032,TX-04");
  write(root / "record_file", "torn_header", header.substr(0, 20));
  write(root / "record_file", "other", "a,b,c\n1,2,3\n");
  write(root / "writers", "labels",
        "TX-04127\\nLAB-2\\nINLET\\nOUT,LET\\n\"Q\"\\n\\x0d\\x0a\\n\\\\\\n\xe9\xff\\n");
  write(root / "history", "pushes", std::string(64, '\x01'));
  write(root / "options", "all",
        nul_joined({"-d", "/dev/ttyUSB0", "--record", "run-%Y.csv", "--listen", "[::1]:9750", "--timeout", "2.5",
                    "--headless"}));
  write(root / "options", "group", nul_joined({"--headless", "-xV"}));
  write(root / "sim_options", "faults",
        nul_joined({"--serial", "SN-1", "--label", "3=COLD", "--bad-crc", "0.5", "--noise=0.1", "--line-end", "cr",
                    "--long-line"}));

  // The Host headers: a flag byte (how many, HTTP/1.1, a loopback server),
  // then the value. The forms the server's tests send, and findings.
  const std::pair<const char*, std::string> hosts[] = {
      {"loopback",
       "\x0d"
       "127.0.0.1:9750"},
      {"v6", "\x0d[::1]:9750"},
      {"localhost", "\x0dgrafana.LocalHost:3000"},
      {"elsewhere", "\x05lab-pc.example:80"},
      {"rebinding",
       "\x0d"
       "127.0.0.1.evil.example"},
      {"mapped", "\x0d[::ffff:127.0.0.1]"},
      {"port_letters", "\x0dlocalhost:abc"},
      {"bracket_twice", "\x0d[::1]]"},
      {"after_brackets", "\x0d[::1]evil"},
      {"blank", "\x0dlocal host"},
      {"nul", std::string("\x0d"
                          "127.0.0.1\0.evil",
                          16)},
      {"finding_nul_in_brackets", std::string("\x0d[::1\0junk]", 11)},
      {"two",
       "\x0e"
       "127.0.0.1"},
      {"none_1_1", "\x0c"},
      {"none_1_0", "\x08"},
      {"v4_in_v6", "\x0d[::0.0.0.1]:1"},
      {"long_v6", "\x05[fe80:0:0:0:0:0:0:1]"},
  };
  for (const auto& [name, bytes] : hosts) write(root / "host", name, bytes);

  // /api/history's seconds (a flag byte, then the text) and Last-Event-ID
  // (a flag byte, the newest reading as 8 bytes, then the text).
  auto le64 = [](std::uint64_t n) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    return out;
  };
  write(root / "request_values", "seconds", std::string(1, '\0') + "3600");
  write(root / "request_values", "seconds_big", std::string(1, '\0') + "999999999");
  write(root / "request_values", "seconds_absent", "\x02");
  write(root / "request_values", "event_id", "\x01" + le64(8000) + "7990");
  write(root / "request_values", "event_id_edge", "\x03" + le64(2048) + "7990");
  write(root / "request_values", "event_id_long", "\x01" + le64(UINT64_MAX) + "18446744073709551615");

  // Config files as they stand (a 0 byte first; 2, 4, ... 14 choose the
  // command line around --config), the tests' and the package's example.
  const std::pair<const char*, std::string> configs_files[] = {
      {"example",
       "# the bench cryostat\ndevice = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
       "listen = 127.0.0.1:9751\nrecord = /var/lib/tambrixole/bench-%Y%m%d.csv\n"
       "timeout = 30\nheadless = yes\n"},
      {"quotes",
       "  listen=127.0.0.1:9751  \r\nrecord = \"/var/lib/tambrixole/bench #2-%Y%m%d.csv\"\n"
       "timeout\t=\t30\nrows = No\nrecord = '/var/lib/tambrixole/b.csv'\nlog = run.log\n"},
      {"mistakes", "# ok\n\ntimeout = soon\n"},
      {"unknown", "devcie = /dev/ttyUSB0\n"},
      {"no_equals", "device /dev/ttyUSB0\n"},
      {"flag", "headless = maybe\n"},
      {"finding_nul_in_value", std::string("device = /dev/ttyUSB0\0.old\n", 27)},
  };
  for (const auto& [name, text] : configs_files) write(root / "config", name, std::string(1, '\0') + text);
  for (int around = 1; around < 8; ++around)
    write(
        root / "config", "around_" + std::to_string(around),
        std::string(1, static_cast<char>(around << 1)) + "device = /dev/ttyUSB0\ntimeout = 30\nheadless = yes\n");

  // Frame logs as they stand (a 0 byte first): the format's own example,
  // lines the reader refuses, and findings.
  std::string example = std::string(framelog::log_header) + "\n";
  for (const char* line : {
           "2026-12-22T20:13:15.637Z 0.002 start tambrixole-demo 1.0.0",
           "2026-12-22T20:13:15.640Z 0.004 phase contact",
           "2026-12-22T20:13:15.641Z 0.005 host \"?C7BC\" cr good sent=1",
           "2026-12-22T20:13:15.669Z 0.033 instr \"!0C9B\" crlf good",
           "2026-12-22T20:13:18.149Z 2.513 instr \"\\x8F\\\"\\\\rest\" crlf bad-check noise=2",
           "2026-12-22T20:13:19.002Z 3.366 dropped \"\\x8F\" count=37 at=12",
           "2026-12-22T20:13:19.102Z 3.466 left \"\"",
           "2026-12-22T20:13:19.102Z 3.466 weather \"sunny\" later=1",
       })
    example += std::string(line) + "\n";
  write(root / "framelog", "example", std::string(1, '\0') + example);
  write(root / "framelog", "refused",
        std::string(1, '\0') +
            "2026-12-22T17:40:01.123Z 1.000 instr \"\\q\" crlf good\n"
            "2026-13-22T17:40:01.123Z 1.000 phase contact\n"
            "2026-12-22T17:40:01.123Z nan phase contact\r\n"
            "2026-12-22T17:40:01.123Z 1.000 instr \"!34");
  write(root / "framelog", "finding_seconds",
        std::string(1, '\0') + "2026-12-22T17:40:01.123Z 72056494.526 left \"\"\n");
  write(root / "framelog", "finding_year", std::string(1, '\0') + "0000-01-01T00:00:00.000Z 0 phase contact\n");
  return 0;
}
