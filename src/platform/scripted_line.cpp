/*
 * Keeps what the UART drives out in plain members for later inspection, and pushes scripted input
 * straight into the board.
 */
#include "scripted_line.h"

#include "board.h"

namespace pc {

ScriptedLine::~ScriptedLine() { board().detach_line(com_, this); }

void ScriptedLine::set_modem_status(const ModemStatus& status) {
  // Stored before the board is told, so a modem_status() call during the notification returns the
  // new levels.
  status_ = status;
  board().modem_status_changed(com_);
}

void ScriptedLine::feed(std::string_view bytes) {
  board().receive(com_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void ScriptedLine::transmit(std::uint8_t byte) {
  // Recorded before the hook runs, so on_transmit already finds this byte in sent().
  sent_.push_back(static_cast<char>(byte));
  if (on_transmit) on_transmit(byte);
}

void ScriptedLine::apply(const LineSettings& settings) { settings_ = settings; }

void ScriptedLine::set_modem_lines(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace pc
