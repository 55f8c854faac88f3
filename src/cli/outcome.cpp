/*
 * Puts the end of a run into an exit code and into text; the functions only build and return
 * values, and printing is left to the caller. summary_line ends with the wording of ending_text,
 * which in turn uses failed_tests. exit_status and ending_text both look at the signal before the
 * phase, and that order has to stay the same in both for code and message to agree.
 */
#include "outcome.h"

#include <vector>

#include "cp437.h"

int exit_status(const Outcome& o) {
  using readings::Phase;
  // Signal 15 gives 143. A stop that was merely requested by a signal sets stopped_by_signal
  // instead and can still end in 0.
  if (o.signal != 0) return 128 + o.signal;
  if (o.end == Phase::stop_abandoned) return 6;
  if (o.end == Phase::no_answer) return 5;
  if (o.end == Phase::self_test_failed) return 4;
  // Comes last, so lost output shows in the status only when no signal or failed phase claims it.
  if (o.output_lost) return 3;
  return 0;
}

// Works byte by byte: a two-byte UTF-8 character becomes two dots. Quotes inside the payload are
// not escaped.
std::string command_text(std::string_view payload) {
  std::string text = "\"";
  for (const char c : payload) {
    if (c == 0x1B) {
      text += "<ESC>";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      text += '.';
    } else {
      text += c;
    }
  }
  return text + "\"";
}

namespace {
// A file name as given, its control bytes as '?', so none reaches the terminal.
std::string printable(std::string text) {
  // The cast matters where char is signed: without it the bytes of a UTF-8 name would be negative,
  // count as below 0x20 and turn into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}
}  // namespace

std::string failed_tests(const readings::SelfTest& t) {
  std::vector<const char*> bad;
  if (!t.rom_ok) bad.push_back("ROM");
  if (!t.ram_ok) bad.push_back("RAM");
  if (!t.data_ok) bad.push_back("DATA");
  std::string text;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    // With three failures this gives "ROM, RAM and DATA"; with none the result is empty.
    if (i > 0) text += i + 1 == bad.size() ? " and " : ", ";
    text += bad[i];
  }
  return text;
}

std::string ending_text(const Outcome& o, const readings::State& s) {
  using readings::Phase;
  if (o.signal != 0) {
    std::string text = "ended by signal " + std::to_string(o.signal);
    return text + (o.acquired ? ", instrument not told to stop" : " before acquisition");
  }
  switch (o.end) {
    case Phase::halted: return o.stopped_by_signal ? "instrument halted on request" : "instrument halted";
    case Phase::self_test_failed:
      return "self-test failed" + std::string(o.acquired ? " when the instrument was taken up again" : "") + ": " +
             (s.self_test ? failed_tests(*s.self_test) : std::string("?"));
    // no_answer already holds the text for what went unanswered; only the instrument's state is
    // added.
    case Phase::no_answer: return o.no_answer + (o.acquired ? ", instrument not told to stop" : "");
    case Phase::stop_abandoned: return "stop abandoned, instrument not told to stop";
    default: return o.stopped_by_signal ? "ended on request before acquisition" : "ended";
  }
}

std::string summary_line(const Outcome& o, const readings::State& s) {
  std::string serial = "no serial number";
  if (s.setup) {
    // A serial that trims to nothing keeps the "no serial number" wording.
    const std::string_view trimmed = readings::trim_right(s.setup->serial);
    if (!trimmed.empty()) serial = cp437_to_utf8(trimmed);
  }
  const auto& c = s.counters;
  const std::string held =
      c.held_lines > 0 ? ", " + std::to_string(c.held_lines) + " held back while the instrument was not known"
                       : "";
  // Held lines are counted within data_lines, so 120 data lines with 5 held give 115 shown.
  std::string line = serial + ": " + std::to_string(c.data_lines - c.held_lines) + " readings shown" + held +
                     ", " + std::to_string(c.rejected_lines) + " lines rejected, " +
                     std::to_string(c.command_retries) + " commands repeated; " + ending_text(o, s);
  // The rows written and lost are the recorder's own line, just above.
  if (!o.record_file.empty()) line += "; recorded to " + printable(o.record_file);
  if (!o.listen_url.empty()) line += "; served at " + o.listen_url;
  return line;
}
