// ScriptedLine: a host line for tests, with no real time in it.
//
//   ScriptedLine(com)      a line for COM1 or COM2; attach it with
//                          board().attach_line(com, &line); it detaches
//                          itself on destruction if still attached
//   sent() / clear_sent()  every byte the UART has transmitted
//   settings()             the last speed and frame applied (none yet: empty)
//   dtr() / rts()          the UART's modem outputs as last driven
//   set_modem_status(s)    CTS/DSR/RI/DCD as the UART will read them
//   feed(bytes)            delivers bytes through board().receive() at once;
//                          each raises the interrupt
//   on_transmit            called after each captured byte; it may feed():
//                          the interrupt then runs right after the THR write,
//                          like an interrupt after the OUT instruction
//
// Like the board, the line is the program's thread's alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host_line.h"

namespace pc {

class ScriptedLine final : public HostLine {
 public:
  explicit ScriptedLine(int com = 1) : com_(com) {}
  ~ScriptedLine() override;
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  int com() const { return com_; }
  std::string sent() const { return sent_; }
  void clear_sent() { sent_.clear(); }
  std::optional<LineSettings> settings() const { return settings_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  void set_modem_status(const ModemStatus& status);
  void feed(std::string_view bytes);

  std::function<void(std::uint8_t)> on_transmit;

  void transmit(std::uint8_t byte) override;
  void apply(const LineSettings& settings) override;
  void set_modem_lines(bool dtr, bool rts) override;
  ModemStatus modem_status() override { return status_; }

 private:
  const int com_;
  std::string sent_;
  std::optional<LineSettings> settings_;
  bool dtr_ = false;
  bool rts_ = false;
  ModemStatus status_;
};

}  // namespace pc
