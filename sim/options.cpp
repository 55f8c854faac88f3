/*
 * Turns the command line into a ProgramOptions, or throws UsageError at the first mistake.
 * parse_options looks each argument up in two tables, flags first and then options with a value,
 * and the handler found there checks the value and stores it at once. Some fields only record what
 * was given; the checks between options read them after the loop, so those checks do not depend on
 * the order of the arguments. The help and version texts stand at the end.
 */
#include "options.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

namespace sim {

namespace {

// Does not return, so the code after a failed check may use the value without testing it again.
[[noreturn]] void fail(const std::string& message) { throw UsageError(message); }

// The whole text must be the number: "12x" stops before the end and gives nullopt, as do an empty
// text and a value too large for T. from_chars skips no blanks and takes no plus sign, so " 5" and
// "+5" are refused too, and the locale plays no part.
template <typename T>
std::optional<T> to_number(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Both bounds are allowed values. The number is read as long long and checked before the callers
// cast it to int, so 5000000000 is refused here and not cut down; the upper bound a caller passes
// must therefore fit an int.
long long integer(const std::string& opt, const std::string& text, long long lo, long long hi) {
  const auto v = to_number<long long>(text);
  if (!v || *v < lo || *v > hi)
    fail(opt + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" +
         text + "'");
  return *v;
}

// RANGE is only the wording for the message and has to be kept in step with LO and HI by hand.
double real(const std::string& opt, const std::string& text, double lo, double hi, const std::string& range) {
  const auto v = to_number<double>(text);
  // Written as "not inside" and not as "below or above", because from_chars also reads "nan", for
  // which every comparison is false; this form refuses it.
  if (!v || !(*v >= lo && *v <= hi)) fail(opt + ": expected a number from " + range + ", got '" + text + "'");
  return *v;
}

// A byte from 0x80 up is refused whether char is signed (it is negative, so below 0x20) or
// unsigned (it is above 0x7E). An empty text passes.
bool printable(const std::string& text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// MAX counts bytes, and only the upper end is limited: an empty value is accepted, which is what
// lets "--label 3=" clear a label.
std::string text(const std::string& opt, const std::string& value, std::size_t max) {
  if (value.size() > max) fail(opt + ": at most " + std::to_string(max) + " characters, got '" + value + "'");
  if (!printable(value)) fail(opt + ": only printable ASCII characters");
  return value;
}

// "N=VALUE" of the per-channel options: the channel (1..12) and the value.
ChannelConfig& channel_of(const std::string& opt, const std::string& arg, InstrumentConfig& cfg,
                          std::string& value) {
  // Only the first '=' separates, so "3=A=B" is channel 3 with the value "A=B". The part before it
  // must be a number by itself.
  const auto eq = arg.find('=');
  if (eq == std::string::npos) fail(opt + ": expected N=VALUE with N from 1 to 12, got '" + arg + "'");
  const auto n = to_number<int>(arg.substr(0, eq));
  if (!n || *n < 1 || *n > channel_count)
    fail(opt + ": channel must be from 1 to 12, got '" + arg.substr(0, eq) + "'");
  value = arg.substr(eq + 1);
  // A reference into CFG, so what the caller assigns changes the options directly. Channel 1 is
  // index 0.
  return cfg.channels[static_cast<std::size_t>(*n - 1)];
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

using ValueHandler = std::function<void(const std::string& opt, const std::string& v, ProgramOptions&)>;
using FlagHandler = std::function<void(ProgramOptions&)>;

// A per-channel option "N=VALUE": SET gets the option, the channel and VALUE.
ValueHandler per_channel(std::function<void(const std::string& opt, ChannelConfig& ch, std::string value)> set) {
  // SET is captured by copy because the handler goes into a static table and outlives this call.
  return [set](const std::string& o, const std::string& v, ProgramOptions& p) {
    std::string value;
    auto& ch = channel_of(o, v, p.instrument, value);
    set(o, ch, std::move(value));
  };
}

// Built on the first call and kept for the rest of the run. Each handler is passed the option's
// name, so that its messages can quote it. An option added here is found by parse_options without
// further change, but it counts as one that shapes the instrument, and is refused with --replay,
// unless parse_options lists it among the exceptions.
const std::map<std::string, ValueHandler>& value_options() {
  static const std::map<std::string, ValueHandler> table = {
      {"--serial", [](auto& o, auto& v, auto& p) { p.instrument.serial = text(o, v, 8); }},
      {"--unit", [](auto& o, auto& v, auto& p) { p.instrument.unit = text(o, v, 8); }},
      {"--max-temp",
       [](auto& o, auto& v, auto& p) { p.instrument.max_temp = real(o, v, 0, 999.99, "0 to 999.99"); }},
      {"--label",
       [](auto& o, auto& v, auto& p) {
         std::string value;
         // Does by hand what per_channel does, because the handler also needs the options object
         // to mark the channel as given.
         auto& ch = channel_of(o, v, p.instrument, value);
         ch.label = text(o, value, 8);
         // The distance from the first channel is the index: "--label 3=X" marks entry 2. An empty
         // label is marked as well, so a profile does not put its own label back.
         p.label_given[static_cast<std::size_t>(&ch - p.instrument.channels.data())] = true;
       }},
      {"--type", per_channel([](auto& o, auto& ch, auto value) {
         if (value.size() != 2 || !is_hex(value[0]) || !is_hex(value[1]))
           fail(o + ": type must be two hex digits, got '" + value + "'");
         // The check above let only hex digits through, and of those only a to f sort at or after
         // 'a'; digits and capitals stay as they are. "0a" is stored as "0A".
         for (char& c : value) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
         ch.type = value;
       })},
      {"--trate",
       per_channel([](auto& o, auto& ch, auto value) { ch.rate = static_cast<int>(integer(o, value, 0, 99)); })},
      {"--tconst", per_channel([](auto& o, auto& ch, auto value) { ch.constant = text(o, value, 6); })},
      {"--rate",
       [](auto& o, auto& v, auto& p) { p.instrument.rate = static_cast<int>(integer(o, v, 1, 100000)); }},
      {"--baud",
       [](auto& o, auto& v, auto& p) { p.instrument.baud = static_cast<int>(integer(o, v, 0, 10000000)); }},
      {"--line-end",
       [](auto& o, auto& v, auto& p) {
         if (v == "cr")
           p.instrument.end = LineEnd::cr;
         else if (v == "lf")
           p.instrument.end = LineEnd::lf;
         else if (v == "crlf")
           p.instrument.end = LineEnd::crlf;
         else
           fail(o + ": expected cr, lf or crlf, got '" + v + "'");
       }},
      {"--profile",
       [](auto& o, auto& v, auto& p) {
         if (v == "steady")
           p.instrument.profile = ProfileKind::steady;
         else if (v == "cooldown")
           p.instrument.profile = ProfileKind::cooldown;
         else if (v == "warmup")
           p.instrument.profile = ProfileKind::warmup;
         else
           fail(o + ": expected cooldown, warmup or steady, got '" + v + "'");
       }},
      {"--profile-time",
       [](auto& o, auto& v, auto& p) {
         p.instrument.profile_seconds = real(o, v, 1, 1e6, "1 to 1000000 seconds");
         // Kept apart from the value, since a time equal to the default could not be told from one
         // never given.
         p.profile_time_given = true;
       }},
      {"--seed",
       [](auto& o, auto& v, auto& p) {
         // Unsigned, so the full 64-bit range is accepted and "-1" is refused, not wrapped round.
         const auto n = to_number<std::uint64_t>(v);
         if (!n) fail(o + ": expected a whole number, got '" + v + "'");
         p.instrument.seed = *n;
       }},
      {"--self-test",
       [](auto& o, auto& v, auto& p) {
         // The space needs a test of its own because printable() accepts it.
         if (v.size() != 3 || !printable(v) || v.find(' ') != std::string::npos)
           fail(o + ": expected three characters (ROM, RAM, stored data; 0 = passed), got '" + v + "'");
         p.instrument.faults.self_test = v;
       }},
      {"--silent", [](auto& o, auto& v,
                      auto& p) { p.instrument.faults.silent = static_cast<int>(integer(o, v, 0, 1000000000)); }},
      {"--wrong-reply",
       [](auto& o, auto& v, auto& p) {
         p.instrument.faults.wrong_reply = static_cast<int>(integer(o, v, 0, 1000000000));
       }},
      {"--bad-crc", [](auto& o, auto& v, auto& p) { p.instrument.faults.bad_crc = real(o, v, 0, 1, "0 to 1"); }},
      {"--noise", [](auto& o, auto& v, auto& p) { p.instrument.faults.noise = real(o, v, 0, 1, "0 to 1"); }},
      {"--outage",
       [](auto& o, auto& v, auto& p) {
         // "600,30" is an outage 600 s after the first "G" that lasts 30 s. A second comma ends up
         // in the SECONDS part, which then is no number and fails. The smallest length is 0.001,
         // so an outage that was asked for has some duration.
         const auto comma = v.find(',');
         if (comma == std::string::npos) fail(o + ": expected AT,SECONDS, got '" + v + "'");
         p.instrument.faults.outage_at = real(o, v.substr(0, comma), 0, 86400, "0 to 86400 for AT");
         p.instrument.faults.outage_for = real(o, v.substr(comma + 1), 0.001, 86400, "0.001 to 86400 for SECONDS");
       }},
      {"--log",
       [](auto& o, auto& v, auto& p) {
         if (v.empty()) fail(o + ": expected a file name");
         p.log_path = v;
       }},
      {"--link",
       [](auto& o, auto& v, auto& p) {
         // An empty link_path means "not given" to the --renew check in parse_options, so an empty
         // value has to be stopped here.
         if (v.empty()) fail(o + ": expected a path");
         p.link_path = v;
       }},
      {"--replay",
       [](auto& o, auto& v, auto& p) {
         // The same holds for replay_path: empty stands for "no replay" in the checks after the
         // loop.
         if (v.empty()) fail(o + ": expected a frame log");
         p.replay_path = v;
       }},
      {"--speed", [](auto& o, auto& v, auto& p) { p.speed = real(o, v, 0.01, 1000, "0.01 to 1000"); }},
  };
  return table;
}

// The flags, which take no value. They act in the order given, like the other options, so
// "--no-labels --label 3=X" ends with the label X on channel 3.
const std::map<std::string, FlagHandler>& flag_options() {
  static const std::map<std::string, FlagHandler> table = {
      {"--labels-all",
       [](auto& p) {
         p.instrument.label_all();
         // Marks all channels as decided, so that the labels of a cooldown or warmup profile do
         // not replace these.
         p.label_given.fill(true);
       }},
      {"--no-labels",
       [](auto& p) {
         p.instrument.unlabel_all();
         // An unlabelled channel is a choice too: with "--profile cooldown --no-labels" the
         // channels stay without labels.
         p.label_given.fill(true);
       }},
      {"--long-line", [](auto& p) { p.instrument.faults.long_line = true; }},
      {"--renew", [](auto& p) { p.renew = true; }},
      {"--help", [](auto& p) { p.help = true; }},
      {"-h", [](auto& p) { p.help = true; }},
      {"--version", [](auto& p) { p.version = true; }},
      {"-V", [](auto& p) { p.version = true; }},
  };
  return table;
}

}  // namespace

// ARGS comes without the program's name. A repeated option simply runs its handler again, so for a
// plain value the last one counts.
ProgramOptions parse_options(const std::vector<std::string>& args) {
  ProgramOptions p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Everything after "--" belongs to the command and is copied unread, even words that look
      // like options of the simulator. The checks below the loop still run.
      p.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (p.command.empty()) fail("--: expected a command after it");
      break;
    }
    // Without an '=' the position is npos and substr returns the whole argument. With
    // "--label=3=MAGNET" the name is "--label" and the value "3=MAGNET", which channel_of splits
    // once more.
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (const auto f = flag_options().find(name); f != flag_options().end()) {
      // "--renew=1" ends here and is not taken as plain "--renew".
      if (eq != std::string::npos) fail(name + ": takes no value");
      f->second(p);
      // Only these flags change the instrument; the others may be combined with --replay.
      if (name == "--labels-all" || name == "--no-labels" || name == "--long-line")
        p.instrument_options.push_back(name);
      continue;
    }
    const auto v = value_options().find(name);
    if (v == value_options().end()) {
      // rfind with position 0 looks at the start only, so this asks whether the argument begins
      // with a dash. Anything else is probably a command written without the "--" before it, hence
      // the other message.
      if (arg.rfind("-", 0) == 0) fail("unknown option '" + arg + "' (see --help)");
      fail("unexpected argument '" + arg + "'; a command goes after '--'");
    }
    // These five concern the log, the link, the replay and the line speed, and remain allowed with
    // --replay. The name of any other option is recorded for the check after the loop.
    if (name != "--log" && name != "--link" && name != "--replay" && name != "--speed" && name != "--baud")
      p.instrument_options.push_back(name);
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) fail(name + ": expected a value");
      // Steps over the value, so that the loop does not read it as an option. It is taken as it
      // stands, even when it begins with a dash.
      value = args[++i];
    }
    v->second(name, value, p);
  }
  // From here on the checks compare options with each other, which is possible only once all of
  // them have been read: "--renew --link P" and "--link P --renew" are both fine.
  if (p.renew && p.link_path.empty()) fail("--renew: needs --link, where the new port is found");
  // A replay takes its lines from the log, so options for the simulated instrument would have no
  // effect; the message names the first one given.
  if (!p.replay_path.empty() && !p.instrument_options.empty())
    fail("--replay plays the log's instrument: " + p.instrument_options.front() + " does not go with it");
  // Compares the value and not whether the option was there, so "--speed 1" passes without a
  // replay.
  if (p.replay_path.empty() && p.speed != 1) fail("--speed: only with --replay");
  // A steady run has no duration to set. With the other profiles each channel that no option
  // touched gets the label of the curve with the same index: "--profile cooldown --label 9="
  // leaves channel 9 unlabelled and names the other eleven.
  if (p.instrument.profile == ProfileKind::steady) {
    if (p.profile_time_given) fail("--profile-time: only with --profile cooldown or warmup");
  } else {
    // A cryostat's twelve channels, each labelled unless an option said otherwise.
    for (std::size_t i = 0; i < p.instrument.channels.size(); ++i)
      if (!p.label_given[i]) p.instrument.channels[i].label = channel_curves()[i].label;
  }
  return p;
}

// Starting from a std::string makes + join text even if the version is a plain string literal.
std::string version_text() { return std::string("tambrixole-sim ") + TAMBRIXOLE_SIM_VERSION + "\n"; }

// The ranges and defaults in this text are written by hand, not taken from the tables, so a change
// to an option above has to be repeated here. The raw string ends at the first closing parenthesis
// followed directly by a double quote; the text must not contain that pair.
std::string help_text() {
  return R"(Usage: tambrixole-sim [options]
       tambrixole-sim [options] -- COMMAND [ARGS...]

Plays the 12-channel TAMBRIXOLE instrument on a fresh pseudo-terminal.

Alone, it prints the path of the port (the pty slave) on one line and serves
until SIGINT, SIGTERM or SIGHUP. With "-- COMMAND", it runs COMMAND with
TAMBRIXOLE_COM1 set to the port, serves meanwhile, prints nothing on stdout,
and exits with COMMAND's exit status (128 + signal when it was killed by a
signal, 127 when it could not be run). Ctrl-C goes to COMMAND; the simulator
waits for it to end.

Every line is a payload, four uppercase hex check digits (CRC-16, polynomial
1021h, initial value 0) and the line end. Commands: "?" -> "!",
ESC "D" -> "R0", "X" -> "R" + self-test, "D" -> setup record, "G" -> "R0"
and data lines, "Knn" -> "R0" and channel nn (00 = all) stops, "H" -> "R0"
and streaming stops, anything else -> "R9". Frames with bad check digits get
no reply.

Instrument:
  --serial TEXT      serial number, at most 8 characters (TX-04127)
  --unit TEXT        unit name, at most 8 characters (LAB-2)
  --max-temp X       maximum temperature in kelvin, 0..999.99 (400.00)
  --label N=TEXT     label of channel N (1..12), at most 8 characters;
                     "--label N=" leaves the channel unlabelled
  --labels-all       label all 12 channels CHAN-01..CHAN-12
  --no-labels        leave all channels unlabelled
  --type N=HH        channel type, two hex digits (01 labelled, 00 not)
  --trate N=NN       channel rate x 10, 0..99 (25 labelled, 00 not)
  --tconst N=TEXT    channel constant, at most 6 characters (K1.000)
  Defaults: channels 1-6 INLET OUTLET COLDHEAD SHIELD SAMPLE MAGNET, 7-12
  unlabelled (with --profile cooldown or warmup: 7-12 STAGE1 LEADS PLATE
  ROOM POT COMPRESS). Only labelled channels stream.

Values:
  --profile P        how the values go: steady (each channel wanders around
                     its value; the default), cooldown (the stages cool from
                     room temperature to their base, COLDHEAD to about
                     3.5 K) or warmup (the way back); each frequency is
                     about 2000 Hz + 10 Hz per kelvin
  --profile-time S   seconds a cooldown or a warm-up takes, 1..1000000
                     (1800), from the first "G" (the start of acquisition)

Line:
  --rate N           data lines per second, all channels together (12)
  --baud N           line speed; characters go out at N/10 a second (9600);
                     0 = unpaced
  --line-end E       cr, lf or crlf: what ends the instrument's lines (crlf)
  --seed N           seed of the data values and of the faults (1)

Faults:
  --self-test RRR    self-test digits for "X": ROM, RAM, stored data (000)
  --silent N         no reply to the first N valid commands
  --wrong-reply N    then a wrong reply to the next N: "R0" to "?", "R1" to
                     all others; such commands have no effect
  --bad-crc P        fraction 0..1 of lines sent with wrong check digits
  --noise P          chance 0..1 per line of 1-8 garbage bytes before it
  --long-line        once, right after the first "G" reply, a line of 300
                     characters (valid check digits)
  --outage AT,SECS   AT seconds after the first "G", send and answer nothing
                     for SECS seconds, then start afresh as after power-on
                     (not in data mode, not streaming) on the same port

Program:
  --log FILE         write every frame received from the host ("host") and
                     every line sent ("instr") to the frame log FILE, the
                     same lines as tambrixole-demo --log writes, from the
                     instrument's side
  --link PATH        also make the symlink PATH to the port (removed on exit;
                     an existing file that is not a symlink is left alone)
  --renew            when the host has closed the port, make a new one and
                     point the --link symlink at it (a real port starts
                     afresh on its next open; serving alone, each new port's
                     path is printed on a line of its own); needs --link
  --replay LOG       play the instrument's side of the frame log LOG (written
                     by tambrixole-demo --log, or by --log here) instead of the
                     instrument: its lines at the log's pace, each command the
                     host sends matched with the log's next one; a command the
                     log does not have next ends the replay (exit status 10)
  --speed N          with --replay: N times the log's pace (0.01..1000; 1)
  -h, --help         this text
  -V, --version      the version

Exit status: 0 after a signal when serving alone, COMMAND's status with
"--", 2 for a mistake in the options or a log --replay cannot read, 1 when
the port cannot be set up, 10 when a replay diverged.
)";
}

}  // namespace sim
