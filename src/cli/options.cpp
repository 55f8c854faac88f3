/*
 * Turns argv into an Options value and checks each argument's text on the way. parse_options runs
 * the getopt_long loop over long_options and hands numbers and addresses to small parsers that
 * return nullopt on bad text, which it turns into a message. A mistake does not stop the scan, so
 * fields may be filled in while ok is false, and a caller has to test ok first. option_kind
 * answers from the same table, so a new option's name and arity are entered once.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

const char* const usage_text =
    "usage: tambrixole-demo [-d PATH] [--record FILE] [--log FILE] [--listen [ADDR:]PORT] "
    "[--web-config FILE] "
    "[--timeout SECONDS] [--silence SECONDS] [--headless] [--rows] [--config FILE] | -h | -V";

namespace {

// Numbered from 1000, above any character code, so a long-only option cannot collide with 'd',
// 'h', 'V' or getopt's own ':' and '?' in the switch.
enum : int {
  opt_record = 1000,
  opt_listen,
  opt_timeout,
  opt_headless,
  opt_rows,
  opt_config,
  opt_log,
  opt_silence,
  opt_web_config
};

const option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"record", required_argument, nullptr, opt_record},
    {"listen", required_argument, nullptr, opt_listen},
    {"web-config", required_argument, nullptr, opt_web_config},
    {"timeout", required_argument, nullptr, opt_timeout},
    {"silence", required_argument, nullptr, opt_silence},
    {"headless", no_argument, nullptr, opt_headless},
    {"rows", no_argument, nullptr, opt_rows},
    {"config", required_argument, nullptr, opt_config},
    {"log", required_argument, nullptr, opt_log},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// from_chars skips no blanks and stops at the first character that is not a digit, so the ptr !=
// end test is what refuses "80x". A number too big for int sets ec, and v stays 0.
std::optional<int> whole_number(std::string_view text, int lo, int hi) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// The fixed format takes no exponent: "1e3" stops at the 'e' and is refused. from_chars does
// accept "inf" and "nan", and a NaN would slip through each range comparison, hence isfinite. The
// upper bound comes to 31,622,400 seconds.
std::optional<double> seconds(std::string_view text, bool zero_too = false) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
  // Up to a year: a bound that still fits every clock the program uses.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0 || (v == 0 && !zero_too) ||
      v > 366.0 * 24 * 3600)
    return std::nullopt;
  return v;
}

}  // namespace

// Matches the whole long name only, while getopt_long also accepts an unambiguous prefix such as
// --web. Short letters are unknown here.
OptionKind option_kind(std::string_view name) {
  for (const option* o = long_options; o->name; ++o)
    if (name == o->name) return o->has_arg == no_argument ? OptionKind::flag : OptionKind::value;
  return OptionKind::unknown;
}

std::optional<ListenSpec> parse_listen(const std::string& text) {
  ListenSpec parsed;
  std::string_view port = text;
  // The last colon splits, so "[::1]:8080" gives host "::1" and port 8080. Without a colon the
  // whole text is the port and the host keeps its default.
  const auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string_view host = std::string_view(text).substr(0, colon);
    port = std::string_view(text).substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return std::nullopt;  // an IPv6 address needs its brackets
    }
    // ":8080" and "[]:8080" are refused; the default host applies only when the colon is left out
    // too.
    if (host.empty()) return std::nullopt;
    for (const char c : host)
      if (c <= ' ' || c > '~') return std::nullopt;
    parsed.host = std::string(host);
  }
  // An empty port, as in "localhost:", fails here as well.
  const auto n = whole_number(port, 0, 65535);
  if (!n) return std::nullopt;
  parsed.port = *n;
  return parsed;
}

Options parse_options(int argc, char* const* argv) {
  Options o;
  // Keeps the first message only: ok is tested before it is cleared, so later mistakes cannot
  // overwrite the error.
  auto fail = [&o](std::string message) {
    if (o.ok) o.error = std::move(message);
    o.ok = false;
  };
  opterr = 0;  // the messages are ours, one line each
  optind = 0;  // a fresh scan (also when called again, as tests do)
  for (;;) {
    // The leading ':' in the short options makes a missing value come back as ':' instead of '?',
    // which lets the two cases have their own messages.
    const int c = getopt_long(argc, argv, ":d:hV", long_options, nullptr);
    if (c == -1) break;
    // optarg is null for a flag. "--device=" yields an empty string rather than a missing value,
    // so the cases below test for it. When an option is repeated the last value stays, but an
    // earlier bad one still leaves ok false.
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'd':
        if (arg.empty()) fail("--device needs a path");
        o.device = arg;
        break;
      case opt_record:
        if (arg.empty()) fail("--record needs a file name");
        o.record = arg;
        break;
      case opt_listen:
        o.listen = parse_listen(arg);
        if (!o.listen) fail("--listen expects [ADDR:]PORT with PORT from 0 to 65535, got '" + arg + "'");
        break;
      case opt_web_config:
        if (arg.empty()) fail("--web-config needs a file name");
        o.web_config = arg;
        break;
      case opt_timeout:
        o.timeout_s = seconds(arg);
        if (!o.timeout_s) fail("--timeout expects a number of seconds above 0, got '" + arg + "'");
        break;
      case opt_silence:
        o.silence_s = seconds(arg, true);
        if (!o.silence_s) fail("--silence expects a number of seconds (0: never), got '" + arg + "'");
        break;
      case opt_headless: o.headless = true; break;
      case opt_rows: o.rows = true; break;
      case opt_config:
        if (arg.empty()) fail("--config needs a file name");
        o.config = arg;
        break;
      case opt_log:
        if (arg.empty()) fail("--log needs a file name");
        o.log = arg;
        break;
      case 'h': o.help = true; break;
      case 'V': o.version = true; break;
      case ':': fail(std::string("option '") + argv[optind - 1] + "' needs a value"); break;
      default: {  // '?': an unknown option, or a value given to a flag
        // getopt leaves the unknown character of a short option in optopt,
        // and 0 or the option's value for a long one. Only a long one is
        // named by argv[optind - 1]: inside a group ("-xV") optind still
        // points at the group, the word before it is another.
        bool long_option = optopt == 0;
        // A flag given a value leaves its val in optopt: "--rows=1" leaves 1004, which matches
        // opt_rows, so the whole word is quoted instead of a single character.
        for (const option& l : long_options) long_option = long_option || (l.name && l.val == optopt);
        if (long_option)
          fail("unknown option or unexpected value '" + std::string(argv[optind - 1]) + "'");
        else
          fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        break;
      }
    }
  }
  // Reports the first leftover operand, and only if no option failed before it.
  if (optind < argc) fail(std::string("unexpected argument '") + argv[optind] + "'");
  return o;
}
