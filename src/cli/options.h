// The command line of tambrixole-demo.
//
//   parse_options(argc, argv)  getopt_long over the options below; a mistake
//                              gives ok == false and a one-line error
//
//   -d, --device PATH      COM1's device (above $TAMBRIXOLE_COM1)
//   --record FILE          every reading to a CSV file (a strftime pattern
//                          starts a new file when its name changes)
//   --listen [ADDR:]PORT   HTTP metrics and live page (ADDR 127.0.0.1)
//   --web-config FILE      TLS and users for --listen (a web config, YAML)
//   --timeout SECONDS      a command unanswered this long ends the run
//   --silence SECONDS      no data this long while acquiring: say so and
//                          take the instrument up again (0: never)
//   --headless             no keyboard: the prompt passes at once, SIGTERM,
//                          SIGINT and SIGHUP stop the instrument in order
//   --rows                 with stdout the journal: a line per reading too
//   --config FILE          options from a file (config.h); the command
//                          line's win
//   --log FILE             every frame sent and line received to a frame log
//   -h, --help / -V, --version
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ListenSpec {
  std::string host = "127.0.0.1";  // as given; brackets of an IPv6 address removed
  int port = 0;                    // 0..65535; 0: any free port
};

struct Options {
  bool ok = true;
  std::string error;  // one line, without the program's name or the usage
  bool help = false;
  bool version = false;
  std::optional<std::string> device;
  std::optional<std::string> record;
  std::optional<ListenSpec> listen;
  std::optional<std::string> web_config;  // needs listen
  std::optional<double> timeout_s;
  std::optional<double> silence_s;  // nullopt: the default (10 s)
  bool headless = false;
  bool rows = false;
  std::optional<std::string> config;
  std::optional<std::string> log;  // --log FILE: the frame log
};

Options parse_options(int argc, char* const* argv);
// Whether --NAME is one of the options, and whether it takes a value.
enum class OptionKind { unknown, flag, value };
OptionKind option_kind(std::string_view name);
// "[ADDR:]PORT"; nullopt when it is not that.
std::optional<ListenSpec> parse_listen(const std::string& text);

extern const char* const usage_text;
