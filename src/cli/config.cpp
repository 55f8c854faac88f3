#include "config.h"

#include <algorithm>

#include <optional>

#include "text_file.h"

namespace {

// A config is a few lines; anything this big is the wrong file.
constexpr std::size_t max_config_bytes = 64 * 1024;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<bool> yes_no(std::string_view v) {
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* yes : {"yes", "true", "on", "1"})
    if (lower == yes) return true;
  for (const char* no : {"no", "false", "off", "0"})
    if (lower == no) return false;
  return std::nullopt;
}

// Where V holds a control byte (below 20h, or 7Fh), or npos.
std::size_t control_byte(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto b = static_cast<unsigned char>(v[i]);
    if (b < 0x20 || b == 0x7F) return i;
  }
  return std::string_view::npos;
}

Options parse_words(const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(copy.size()), argv.data());
}

Options refused(std::string error) {
  Options o;
  o.ok = false;
  o.error = std::move(error);
  return o;
}

}  // namespace

ConfigWords config_words(std::string_view text) {
  ConfigWords out;
  // A UTF-8 byte order mark, as some editors on other systems write.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty() && out.ok) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++number;
    // Every text of the file in a message goes through shown(): a
    // config's bytes never reach the terminal raw.
    auto fail = [&](const std::string& why) {
      out.ok = false;
      out.error = "line " + std::to_string(number) + ": " + why;
    };
    if (line.find('\0') != std::string_view::npos) {
      // A command line's word ends at a NUL: the rest would be lost unseen.
      // Anywhere else it is no text file.
      fail("the line holds a NUL byte");
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail("expected KEY = VALUE, got '" + shown(line) + "'");
      continue;
    }
    // A key is its long option's name, with '_' for '-' as well
    // (web_config = ... is --web-config).
    const std::string written(trim(line.substr(0, eq)));
    std::string key = written;
    std::replace(key.begin(), key.end(), '_', '-');
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    const OptionKind kind =
        key == "config" || key == "help" || key == "version" ? OptionKind::unknown : option_kind(key);
    if (kind == OptionKind::unknown) {
      fail("unknown key '" + shown(written) + "'");
    } else if (kind == OptionKind::flag) {
      const auto on = yes_no(value);
      if (!on)
        fail(key + " expects yes or no, got '" + shown(value) + "'");
      else if (*on)
        out.words.push_back("--" + key);
    } else if (const auto at = control_byte(value); at != std::string_view::npos) {
      // No path, address or number holds one; taken, it would reach the
      // terminal raw in every later message that names the value.
      fail(key + ": the value holds the control byte " + shown(value.substr(at, 1)) + ": '" + shown(value) + "'");
    } else {
      std::string word = "--" + key + "=" + std::string(value);
      // Checked alone, so that a bad value names its line.
      const Options alone = parse_words({"tambrixole-demo", word});
      if (!alone.ok) fail(shown(alone.error));
      out.words.push_back(std::move(word));
    }
  }
  return out;
}

Options parse_command_line(int argc, char* const* argv) {
  Options o = parse_options(argc, argv);
  if (!o.ok || !o.config || o.help || o.version) return o;
  const std::string& path = *o.config;
  // A regular file only (a FIFO with no writer would hang the start), read
  // in pieces up to the limit.
  const TextFile file = read_text_file(path, max_config_bytes);
  if (file.too_big) return refused("the config file " + path + " is " + file.error);
  if (!file.ok) return refused("cannot read the config file " + path + ": " + file.error);
  const std::string& text = file.text;
  const ConfigWords config = config_words(text);
  if (!config.ok) return refused(path + " " + config.error);
  // The file's words first: for each option the last one given counts.
  std::vector<std::string> words{argc > 0 ? argv[0] : "tambrixole-demo"};
  words.insert(words.end(), config.words.begin(), config.words.end());
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  return parse_words(words);
}
