/*
 * Plays the instrument's end of a scripted line. Bytes from the host gather until a carriage
 * return ends a frame, which is logged with its virtual time; if its check digits hold, respond
 * supplies answers that wait in a queue ordered by due time. Each step of the clock feeds the line
 * what has fallen due.
 */
#include "fake_instrument.h"

#include <cstdint>

#include "crc.h"
#include "frame.h"
#include "hex.h"

namespace testing_support {

std::string frame(const std::string& payload) {
  std::uint16_t acc = 0;
  for (char c : payload) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return payload + HEX4(acc).str();
}

FakeInstrument::FakeInstrument(pc::ScriptedLine& line, console::TestConsole& con) : line_(line), con_(con) {
  line_.on_transmit = [this](std::uint8_t b) { on_byte(b); };
  con_.on_tick = [this] { on_tick(); };
}

// Both hooks capture this, so they are cleared before the object goes; the line and the console
// must outlive it.
FakeInstrument::~FakeInstrument() {
  line_.on_transmit = nullptr;
  con_.on_tick = nullptr;
}

std::vector<std::string> FakeInstrument::frame_texts() const {
  std::vector<std::string> out;
  for (const auto& f : frames_) out.push_back(f.text);
  return out;
}

std::vector<std::string> FakeInstrument::payloads() const {
  std::vector<std::string> out;
  for (const auto& f : frames_)
    if (CRCOK(f.text)) out.push_back(f.text.substr(0, f.text.size() - 4));
  return out;
}

void FakeInstrument::send_at(long at_ms, const std::string& bytes) { pending_.emplace(at_ms, bytes); }

void FakeInstrument::send_line(const std::string& payload) { line_.feed(frame(payload) + "\r\n"); }

void FakeInstrument::on_byte(unsigned char b) {
  if (b != '\r') {
    partial_.push_back(static_cast<char>(b));
    return;
  }
  frames_.push_back({partial_, con_.now_ms()});
  if (CRCOK(partial_)) {
    const std::string payload = partial_.substr(0, partial_.size() - 4);
    // A frame ended at 100 ms with a delay of 20 is answered at 120; several replies share that
    // time and keep their order in the multimap.
    for (const auto& reply : respond(payload)) send_at(con_.now_ms() + reply_delay_ms, frame(reply) + "\r\n");
  }
  partial_.clear();
}

void FakeInstrument::on_tick() {
  while (!pending_.empty() && pending_.begin()->first <= con_.now_ms()) {
    const std::string bytes = pending_.begin()->second;
    pending_.erase(pending_.begin());
    line_.feed(bytes);
  }
}

}  // namespace testing_support
