// The file read by --config: config_words, and the command line
// parse_command_line builds from it, on a real file in a temporary folder.
//
// Input: one byte, then the rest. Bit 0 clear: the rest is the file as it
// stands, and bits 1-3 pick the command line around --config FILE (other
// options before and after it, a bad one, --help). Bit 0 set: the file is
// made from the rest line by line (FuzzedDataProvider): blank lines,
// comments, lines without "=", and options of the file's grammar with any
// value, blanks around the key and the value, quoted or not, LF or CR LF;
// what each line means is known as it is made.
//
// Oracles:
// - any file: a refusal is "line N: WHY" with N one of its lines; the lines
//   before N are a file that is taken, and line N alone is refused with the
//   same WHY; parse_command_line says "FILE line N: WHY". A file that is
//   taken gives, line by line, the words its lines give alone, each a word a
//   command line can hold (no NUL), and parse_command_line gives the same
//   options as those words on the command line before its own; a mistake
//   on the command line itself (or --help) is found without the file.
// - a made file: taken exactly when each of its option lines is, and then
//   it gives the same options as a command line with "--KEY VALUE" (two
//   words, the value as it was meant) for each value and "--KEY" for each
//   flag said yes; a value the command line refuses refuses its line with
//   the command line's own message, an unknown key or a flag that is not
//   yes or no theirs.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "config.h"
#include "options.h"
#include "temp_files.h"

namespace {

using Words = std::vector<std::string>;

const char* const program = "tambrixole-demo";

template <typename Parse>
Options with_argv(Words words, Parse parse) {
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse(static_cast<int>(words.size()), argv.data());
}
Options command_line(const Words& words) { return with_argv(words, parse_options); }
Options with_config(const Words& words) { return with_argv(words, parse_command_line); }

std::string show(const Options& o) {
  std::string s = o.ok ? "ok" : "error '" + o.error + "'";
  auto add = [&s](const char* name, const std::optional<std::string>& v) {
    if (v) s += std::string(" ") + name + "=[" + *v + "]";
  };
  add("device", o.device);
  add("record", o.record);
  add("config", o.config);
  add("log", o.log);
  if (o.listen) s += " listen=[" + o.listen->host + "]:" + std::to_string(o.listen->port);
  if (o.timeout_s) s += " timeout=" + std::to_string(*o.timeout_s);
  if (o.headless) s += " headless";
  if (o.rows) s += " rows";
  if (o.help) s += " help";
  if (o.version) s += " version";
  return s;
}

void same_options(const Options& got, const Options& want, const char* what) {
  const bool same =
      got.ok == want.ok && got.error == want.error && got.help == want.help && got.version == want.version &&
      got.device == want.device && got.record == want.record && got.config == want.config && got.log == want.log &&
      got.timeout_s == want.timeout_s && got.headless == want.headless && got.rows == want.rows &&
      got.listen.has_value() == want.listen.has_value() &&
      (!got.listen || (got.listen->host == want.listen->host && got.listen->port == want.listen->port));
  if (!same) fuzz_finding(what, show(got), show(want));
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// The checks that hold for any file TEXT, at PATH, with the command line
// AROUND (holding "--config PATH").
void any_file(std::string_view text, const std::string& path, const Words& around) {
  const ConfigWords cw = config_words(text);
  const auto lines = lines_of(text);
  const Options cmd = command_line(around);
  const Options got = with_config(around);
  if (!cw.ok) {
    std::size_t n = 0, at = cw.error.find(": ");
    if (cw.error.rfind("line ", 0) == 0 && at != std::string::npos)
      std::from_chars(cw.error.data() + 5, cw.error.data() + at, n);
    if (n < 1 || n > lines.size()) fuzz_finding("a refusal that names no line of the file", cw.error);
    const std::string why = cw.error.substr(at + 2);
    std::string before;
    for (std::size_t i = 0; i + 1 < n; ++i) before += std::string(lines[i]) + "\n";
    const ConfigWords earlier = config_words(before);
    if (!earlier.ok) fuzz_finding("a refusal names a line after the first bad one", cw.error, earlier.error);
    // A later line is tried alone behind a blank (which it drops): a byte
    // order mark is skipped only at the start of the file.
    const ConfigWords alone = config_words((n > 1 ? " " : "") + std::string(lines[n - 1]));
    if (alone.ok || alone.error != "line 1: " + why)
      fuzz_finding("the line named is not refused alone for the same reason", alone.error, "line 1: " + why);
    if (cmd.ok && !cmd.help && !cmd.version) {
      if (got.ok || got.error != path + " " + cw.error)
        fuzz_finding("the command line does not say the file's refusal", got.error, path + " " + cw.error);
    }
  } else {
    Words by_line;
    for (const auto line : lines) {
      const ConfigWords one = config_words(line);
      if (!one.ok) fuzz_finding("a line refused alone is taken in its file", line, one.error);
      by_line.insert(by_line.end(), one.words.begin(), one.words.end());
    }
    if (by_line != cw.words) fuzz_finding("the file's words are not its lines' words");
    for (const auto& w : cw.words)
      if (w.rfind("--", 0) != 0 || w.find('\0') != std::string::npos)
        fuzz_finding("a word no command line can hold", w);
  }
  if (!cmd.ok || cmd.help || cmd.version) {
    same_options(got, cmd, "a mistake or --help on the command line is not found without the file");
    return;
  }
  if (!cw.ok) return;
  Words words = cw.words;
  words.insert(words.end(), around.begin(), around.end());
  const Options want = command_line(words);
  if (!want.ok) fuzz_finding("the file's words and a good command line make a bad one", want.error);
  same_options(got, want, "the file gives other options than its words on the command line");
}

// Command lines around "--config PATH".
Words around(int which, const std::string& path) {
  switch (which) {
    case 1: return {"-d", "/dev/ttyACM0", "--config", path};
    case 2: return {"--config=" + path, "--timeout", "5"};
    case 3: return {"--config", path, "--headless", "--record=b.csv"};
    case 4: return {"--timeout", "x", "--config", path};
    case 5: return {"--config", path, "--help"};
    case 6: return {"--listen", "9750", "--config", path, "--rows"};
    case 7: return {"--log", "a.log", "--config", path, "--listen=[::1]:1"};
    default: return {"--config", path};
  }
}

// A made file: its text, and what it must give.
struct Made {
  std::string text;
  Words words;               // the command line that means the same
  std::size_t bad_line = 0;  // the first line refused; 0: none
  std::string why;           // its reason, or how it starts
  bool why_whole = true;     // WHY is the whole reason (else how it starts)
};

const char* const blanks[] = {"", " ", "\t", "  ", " \t"};
const char* const yes_no[] = {"yes", "no", "true", "false", "on", "off", "1", "0"};
struct Key {
  const char* name;
  bool flag;
};
const Key keys[] = {{"device", false}, {"record", false},  {"listen", false}, {"timeout", false},
                    {"log", false},    {"headless", true}, {"rows", true}};
const char* const unknown_keys[] = {"config", "help", "version", "devcie", "Device", "dev", "--device", "d"};

// A file's bytes as a refusal shows them, written apart from the code:
// printable ASCII, a backslash doubled, any other byte as \xHH.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

std::size_t first_control(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (static_cast<unsigned char>(v[i]) < 0x20 || v[i] == 0x7F) return i;
  return std::string::npos;
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

Made make_file(FuzzedDataProvider& in) {
  Made m;
  std::size_t number = 0;
  auto refuse = [&m, &number](std::string why, bool whole = true) {
    if (m.bad_line) return;
    m.bad_line = number;
    m.why = std::move(why);
    m.why_whole = whole;
  };
  while (in.remaining_bytes() > 0 && number < 40) {
    ++number;
    std::optional<std::pair<std::string, bool>> here;  // why this line is refused
    auto refuse_line = [&here](std::string why, bool whole = true) {
      if (!here) here.emplace(std::move(why), whole);
    };
    const int kind = in.ConsumeIntegralInRange(0, 5);
    const std::string pad[4] = {in.PickValueInArray(blanks), in.PickValueInArray(blanks),
                                in.PickValueInArray(blanks), in.PickValueInArray(blanks)};
    std::string text = in.ConsumeRandomLengthString(48);
    for (char& c : text)
      if (c == '\n') c = ' ';
    std::string line;
    if (kind == 0) {
      line = pad[0] + pad[1];
    } else if (kind == 1) {
      line = pad[0] + "#" + text;
    } else if (kind == 2) {
      std::string t;
      for (const char c : text)
        if (c != '=') t += c;
      t = trimmed(t);
      if (t.empty() || t.front() == '#') t = "x" + t;
      line = pad[0] + t + pad[1];
      refuse_line("expected KEY = VALUE", false);
    } else if (kind == 3) {
      const std::string key = in.PickValueInArray(unknown_keys);
      line = pad[0] + key + pad[1] + "=" + pad[2] + text;
      refuse_line("unknown key '" + key + "'");
    } else {
      const Key key = in.PickValueInArray(keys);
      std::string value = key.flag && kind == 4 ? std::string(in.PickValueInArray(yes_no)) : text;
      // Letters in any case.
      if (key.flag)
        for (char& c : value)
          if (c >= 'a' && c <= 'z' && in.ConsumeBool()) c = static_cast<char>(c - 'a' + 'A');
      const char quote = "\0\"'"[in.ConsumeIntegralInRange(0, 2)];
      // Unquoted, blanks at its ends would go, and so would quotes around it.
      if (!quote) value = trimmed(value);
      const bool looks_quoted =
          value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
      const std::string written =
          quote || looks_quoted ? std::string(1, quote ? quote : '"') + value + (quote ? quote : '"') : value;
      line = pad[0] + key.name + pad[1] + "=" + pad[2] + written + pad[3];
      const std::string option = std::string("--") + key.name;
      if (key.flag) {
        std::string lower = value;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::optional<bool> on;
        for (int i = 0; i < 8; ++i)
          if (lower == yes_no[i]) on = i % 2 == 0;
        if (!on)
          refuse_line(std::string(key.name) + " expects yes or no, got '" + escaped(value) + "'");
        else if (*on)
          m.words.push_back(option);
      } else if (const auto at = first_control(value); at != std::string::npos) {
        // No path, address or number holds one.
        refuse_line(std::string(key.name) + ": the value holds the control byte " + escaped(value.substr(at, 1)) +
                    ": '" + escaped(value) + "'");
      } else {
        const Options alone = command_line({option, value});
        if (!alone.ok) refuse_line(escaped(alone.error));
        m.words.push_back(option);
        m.words.push_back(value);
      }
    }
    // A byte order mark starting the file would be skipped: a blank before
    // it keeps the line what it was made to be.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line = " " + line;
    // A NUL anywhere refuses its line before anything else it says.
    if (line.find('\0') != std::string::npos)
      refuse("the line holds a NUL byte");
    else if (here)
      refuse(here->first, here->second);
    m.text += line + (in.ConsumeBool() ? "\r\n" : "\n");
  }
  return m;
}

void made_file(FuzzedDataProvider& in, const std::string& path) {
  const Made m = make_file(in);
  write_file(path, m.text);
  any_file(m.text, path, around(0, path));
  const ConfigWords cw = config_words(m.text);
  if (m.bad_line == 0) {
    if (!cw.ok) fuzz_finding("a file of good lines was refused", cw.error);
    Words words = m.words;
    words.insert(words.end(), {"--config", path});
    same_options(with_config({"--config", path}), command_line(words),
                 "the file gives other options than the same words on a command line");
    return;
  }
  const std::string want = "line " + std::to_string(m.bad_line) + ": " + m.why;
  if (cw.ok || (m.why_whole ? cw.error != want : cw.error.rfind(want, 0) != 0))
    fuzz_finding("another refusal", cw.ok ? "taken" : cw.error, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string path = temp_folder("config_fuzz") + "/a.conf";
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    made_file(in, path);
  } else {
    const std::string_view text = as_text(data + 1, size - 1);
    write_file(path, text);
    any_file(text, path, around((data[0] >> 1) & 7, path));
  }
  ::unlink(path.c_str());
  return 0;
}
