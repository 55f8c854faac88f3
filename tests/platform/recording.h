// Test doubles shared by the chip tests: a wire that records every level it
// is driven to, and a host line that records what the UART does to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_line.h"
#include "irq_wire.h"

namespace pc_test {

struct RecordingWire {
  std::vector<bool> levels;
  std::vector<int> lines;

  pc::IrqWire wire(int line) {
    return pc::IrqWire{line,
                       [](void* self, int l, bool level) {
                         auto* w = static_cast<RecordingWire*>(self);
                         w->lines.push_back(l);
                         w->levels.push_back(level);
                       },
                       this};
  }
  bool high() const { return !levels.empty() && levels.back(); }
  int rising_edges() const {
    int n = 0;
    bool last = false;
    for (bool l : levels) {
      if (l && !last) ++n;
      last = l;
    }
    return n;
  }
};

struct RecordingLine : pc::HostLine {
  std::string sent;
  std::vector<pc::LineSettings> applied;
  bool dtr = false;
  bool rts = false;
  int modem_line_writes = 0;
  pc::ModemStatus status;

  void transmit(std::uint8_t byte) override { sent.push_back(static_cast<char>(byte)); }
  void apply(const pc::LineSettings& s) override { applied.push_back(s); }
  void set_modem_lines(bool d, bool r) override {
    dtr = d;
    rts = r;
    ++modem_line_writes;
  }
  pc::ModemStatus modem_status() override { return status; }
};

}  // namespace pc_test
