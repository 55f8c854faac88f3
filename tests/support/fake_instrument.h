// A scripted instrument for tests: it watches what the host transmits on a
// scripted line, collects the frames, and answers on the test console's
// virtual clock, so a 2-second reply wait costs no real time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scripted_line.h"
#include "test_console.h"

namespace testing_support {

// PAYLOAD followed by its four check digits.
std::string frame(const std::string& payload);

class FakeInstrument {
 public:
  // Payloads to answer a valid frame with (each framed, CR LF after it);
  // none means silence.
  using Responder = std::function<std::vector<std::string>(const std::string& payload)>;

  FakeInstrument(pc::ScriptedLine& line, console::TestConsole& con);
  ~FakeInstrument();

  Responder respond = [](const std::string&) { return std::vector<std::string>{}; };
  long reply_delay_ms = 20;

  struct Frame {
    std::string text;  // payload and check digits, as received
    long at_ms;
  };
  // Every line the host sent, valid or not.
  const std::vector<Frame>& frames() const { return frames_; }
  std::vector<std::string> frame_texts() const;
  // Payloads of the valid frames, in order.
  std::vector<std::string> payloads() const;

  // Raw bytes delivered once the clock reaches AT_MS (at once when past).
  void send_at(long at_ms, const std::string& bytes);
  // A framed line with CR LF, delivered at once.
  void send_line(const std::string& payload);

 private:
  void on_byte(unsigned char b);
  void on_tick();

  pc::ScriptedLine& line_;
  console::TestConsole& con_;
  std::string partial_;
  std::vector<Frame> frames_;
  std::multimap<long, std::string> pending_;
};

}  // namespace testing_support
