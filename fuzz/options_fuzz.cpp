// tambrixole-demo's command line, parsed in-process: the input is its
// arguments, separated by NUL bytes.
//
// Oracles: a mistake is one message that names what is at fault (an unknown
// short option by its letter, a long option by its word as given); what is
// accepted is in range (a port 0..65535, a timeout above 0, a device and a
// record name not empty).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "options.h"
#include "words.h"

namespace {

bool given(const std::vector<std::string>& words, const std::string& w) {
  for (const auto& x : words)
    if (x == w) return true;
  return false;
}

// Some word is a group of short options holding C.
bool in_a_group(const std::vector<std::string>& words, char c) {
  for (const auto& w : words) {
    if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(c, 1) != std::string::npos) return true;
  }
  return false;
}

Options parse(const std::vector<std::string>& words) {
  std::vector<std::string> args{"tambrixole-demo"};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data());
}

void demo(const std::vector<std::string>& words) {
  const Options o = parse(words);
  if (!o.ok) {
    if (o.error.empty()) fuzz_finding("a mistake without a message");
    const std::string long_prefix = "unknown option or unexpected value '";
    const std::string short_prefix = "unknown option '-";
    if (o.error.rfind(long_prefix, 0) == 0) {
      const std::string word = o.error.substr(long_prefix.size(), o.error.size() - long_prefix.size() - 1);
      // A word the program takes by itself cannot be what is at fault.
      if (word.rfind("--", 0) != 0 || !given(words, word) || parse({word}).ok)
        fuzz_finding("the message names a word that is not the long option at fault", o.error);
    } else if (o.error.rfind(short_prefix, 0) == 0 && o.error.size() == short_prefix.size() + 2) {
      if (!in_a_group(words, o.error[short_prefix.size()]))
        fuzz_finding("the message names a letter no option group holds", o.error);
    }
    return;
  }
  if (o.listen && (o.listen->port < 0 || o.listen->port > 65535 || o.listen->host.empty()))
    fuzz_finding("an address outside its range was taken");
  if (o.timeout_s && !(std::isfinite(*o.timeout_s) && *o.timeout_s > 0))
    fuzz_finding("a timeout not above 0 was taken");
  if ((o.device && o.device->empty()) || (o.record && o.record->empty())) fuzz_finding("an empty name was taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  demo(words_of(as_text(data, size)));
  return 0;
}
