// tambrixole-sim's command line, parsed in-process: the input is its
// arguments, separated by NUL bytes.
//
// Oracles: a mistake is a UsageError with a message, and nothing else; what
// is accepted is within the bounds the setup record has room for (config.h)
// and makes a record of 240 characters that carries the serial number, unit
// name and labels given.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "options.h"
#include "setup_record.h"
#include "words.h"

namespace {

void simulator(const std::vector<std::string>& words) {
  sim::ProgramOptions p;
  try {
    p = sim::parse_options(words);
  } catch (const sim::UsageError& e) {
    if (std::string_view(e.what()).empty()) fuzz_finding("a usage error without a message");
    return;
  }
  // The bounds config.h gives what the record has room for.
  const sim::InstrumentConfig& c = p.instrument;
  if (c.serial.size() > 8 || c.unit.size() > 8)
    fuzz_finding("a serial or unit longer than its field", c.serial + "/" + c.unit);
  if (!(c.max_temp >= 0 && c.max_temp <= 999.99)) fuzz_finding("a maximum temperature outside 0..999.99");
  for (const auto& ch : c.channels) {
    if (ch.label.size() > 8) fuzz_finding("a label longer than its field", ch.label);
    if (ch.effective_constant().size() > 6)
      fuzz_finding("a channel constant longer than its field", ch.effective_constant());
    if (ch.effective_rate() < 0 || ch.effective_rate() > 99) fuzz_finding("a channel rate outside 0..99");
    const std::string type = ch.effective_type();
    if (type.size() != 2 || type.find_first_not_of("0123456789ABCDEF") != std::string::npos)
      fuzz_finding("a channel type that is not two uppercase hex digits", type);
  }
  const std::string record = sim::setup_record(p.instrument);
  if (record.size() != sim::setup_record_length) fuzz_finding("a setup record of another length", record);
  auto padded = [](std::string s) {
    s.resize(8, ' ');
    return s;
  };
  if (record.substr(1, 8) != padded(p.instrument.serial) || record.substr(9, 8) != padded(p.instrument.unit))
    fuzz_finding("the record does not carry the serial and unit given", record);
  for (std::size_t i = 0; i < 12; ++i)
    if (record.substr(48 + 8 * i, 8) != padded(p.instrument.channels[i].label))
      fuzz_finding("the record does not carry the label given", record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  simulator(words_of(as_text(data, size)));
  return 0;
}
