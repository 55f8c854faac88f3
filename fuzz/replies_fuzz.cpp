// The instrument's replies through the program's whole run (DEMO): contact,
// data mode, the status record, the setup record with its labels and
// maximum temperature, go, the monitor loop, kill and halt. The input is a
// list of replies; each command the program sends is answered by the next
// one (framed with its check digits, or raw bytes: line ends, cut lines,
// noise), and once the input is spent by the reply the command waits for,
// so every run ends.
//
// Oracles:
// - every frame the program sends passes CRCOK;
// - each procedure returns on a valid line with the accepted leading
//   characters, never on an invalid line or the no-reply marker;
// - the self-test flags and the setup fields are the record's characters at
//   their documented positions, cut short where the reply is short, and the
//   setup the readings hold (what the recorder and the pages show) is the
//   one the screen shows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "board.h"
#include "check.h"
#include "crc.h"
#include "demo.h"
#include "frame.h"
#include "hex.h"
#include "readings.h"
#include "scripted_line.h"
#include "ser.h"
#include "setup.h"
#include "test_console.h"
#include "transaction.h"

namespace {

std::string framed(const std::string& payload) {
  std::uint16_t acc = 0;
  for (const char c : payload) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return payload + HEX4(acc).str() + "\r\n";
}

// The record a well-behaved instrument sends: 240 characters.
std::string good_record() {
  std::string r = "RTX-04127LAB-2   400.00B";
  for (int i = 1; i <= 12; ++i) r += "01";
  for (int i = 1; i <= 12; ++i) r += i <= 6 ? "CHAN-0" + std::to_string(i) + " " : "        ";
  for (int i = 1; i <= 12; ++i) r += "25";
  for (int i = 1; i <= 12; ++i) r += "K1.000";
  return r;
}

// The reply a command waits for, once the input is spent.
std::string accepted_reply(const std::string& payload) {
  if (payload == "?") return "!";
  if (payload == "X") return "R000";
  if (payload == "D") return good_record();
  return "R0";
}

// Characters COUNT from 1-based POS of S, as the record's layout cuts them.
std::string cut(const std::string& s, std::size_t pos, std::size_t count) {
  return pos - 1 < s.size() ? s.substr(pos - 1, count) : std::string();
}

struct Run {
  FuzzedDataProvider* in = nullptr;
  std::string partial;
  long ms_at_prompt = -1;
  bool esc_pushed = false;
};
Run run;

void answer(pc::ScriptedLine& line, std::uint8_t b) {
  if (b != '\r') {
    run.partial.push_back(static_cast<char>(b));
    return;
  }
  const std::string frame = run.partial;
  run.partial.clear();
  if (!CRCOK(SERSTRING(frame))) fuzz_finding("the program sent a frame that fails CRCOK", frame);
  const std::string payload = frame.substr(0, frame.size() - 4);
  if (run.in->remaining_bytes() == 0) {
    line.feed(framed(accepted_reply(payload)));
    return;
  }
  const bool raw = run.in->ConsumeBool();
  const std::string reply = run.in->ConsumeRandomLengthString(300);
  line.feed(raw ? reply : framed(reply));
}

// Checks the reply a procedure accepted (left in S) against what it wants.
void check_accepted(const char* accept) {
  const std::string s = S.str();
  if (!CRCOK(S)) fuzz_finding("a procedure accepted an invalid line", s);
  if (s.rfind(accept, 0) != 0) fuzz_finding("a procedure accepted a wrong reply", s, accept);
}

class Checker : public readings::Sink {
 public:
  void on_reading(const readings::Reading&, const readings::Setup*) override {}
  void on_phase(readings::Phase p) override {
    using readings::Phase;
    switch (p) {
      case Phase::data_mode: check_accepted("!"); break;
      case Phase::self_test: check_accepted("R0"); break;
      case Phase::setup:
      case Phase::self_test_failed: check_status(); break;
      case Phase::prompt: check_setup(); break;
      case Phase::halted: check_accepted("R0"); break;
      default: break;
    }
  }
  std::string record;  // the setup reply, as accepted

 private:
  static void check_status() {
    check_accepted("R");
    const std::string s = S.str();
    auto bad = [&s](std::size_t pos) { return pos >= s.size() || s[pos] != '0'; };
    if (ROMBAD != bad(1) || RAMBAD != bad(2) || DATABAD != bad(3))
      fuzz_finding("self-test flags are not the status record's characters 2-4", s);
  }
  void check_setup() {
    check_accepted("R");
    record = S.str();
    const std::string& r = record;
    if (SERIALNUM.str() != cut(r, 2, 8))
      fuzz_finding("serial number not from 2-9", SERIALNUM.view(), cut(r, 2, 8));
    if (UNITNAME.str() != cut(r, 10, 8)) fuzz_finding("unit name not from 10-17", UNITNAME.view(), cut(r, 10, 8));
    for (int i = 1; i <= NCHNL; ++i) {
      const std::string want = cut(r, 49 + 8 * static_cast<std::size_t>(i - 1), 8);
      if (CHNLLABEL[i].str() != want) fuzz_finding("label not from its positions", CHNLLABEL[i].view(), want);
      const std::string tconst = cut(r, 169 + 6 * static_cast<std::size_t>(i - 1), 6);
      if (TCONST[i].str() != tconst)
        fuzz_finding("channel constant not from its positions", TCONST[i].view(), tconst);
      if (!std::isfinite(TRATE[i])) fuzz_finding("channel rate not a number");
    }
    if (!std::isfinite(MAXTEMP)) fuzz_finding("maximum temperature not a number");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static console::TestConsole con;
  static pc::ScriptedLine line;
  static Checker checker;
  FuzzedDataProvider in(data, size);
  run = Run{};
  run.in = &in;
  pc::board().reset();
  pc::board().attach_line(1, &line);
  readings::reset();
  readings::add_sink(&checker);
  checker.record.clear();
  line.on_transmit = [](std::uint8_t b) { answer(line, b); };
  // The key at the prompt, and ESC once acquisition has shown what came.
  con.on_tick = [] {
    const readings::Phase p = readings::current_phase();
    if (p == readings::Phase::prompt && run.ms_at_prompt < 0) {
      run.ms_at_prompt = con.now_ms();
      con.push_key_at(con.now_ms() + 1, ' ');
    } else if (p == readings::Phase::acquiring && !run.esc_pushed && INLINCNT == 0) {
      run.esc_pushed = true;
      con.push_key_at(con.now_ms() + 1, ESC);
    }
  };
  DEMO();
  const readings::State state = readings::snapshot();
  if (!checker.record.empty()) {
    if (!state.setup) fuzz_finding("the setup record never reached the readings");
    const std::string& r = checker.record;
    if (state.setup->serial != cut(r, 2, 8))
      fuzz_finding("readings hold another serial", state.setup->serial, cut(r, 2, 8));
    if (state.setup->unit != cut(r, 10, 8))
      fuzz_finding("readings hold another unit", state.setup->unit, cut(r, 10, 8));
    for (int i = 1; i <= NCHNL; ++i)
      if (state.setup->labels[static_cast<std::size_t>(i - 1)] != CHNLLABEL[i].str())
        fuzz_finding("readings hold another label", state.setup->labels[static_cast<std::size_t>(i - 1)],
                     CHNLLABEL[i].view());
    if (state.setup->max_temp.has_value() && *state.setup->max_temp != MAXTEMP)
      fuzz_finding("readings hold another maximum temperature");
  }
  con.on_tick = nullptr;
  line.on_transmit = nullptr;
  readings::remove_sink(&checker);
  pc::board().attach_line(1, nullptr);
  line.clear_sent();
  return 0;
}
