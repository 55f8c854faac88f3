/*
 * Records what the UART sends and sets, and plays the far end by passing bytes and modem changes
 * to the board. One mutex guards the recorded state, and getters return copies taken under it.
 * Calls out to the board or to on_transmit are made with the mutex free, because they may come
 * back into this line on the same thread.
 */
#include "scripted_line.h"

#include "board.h"

namespace pc {

ScriptedLine::~ScriptedLine() { board().detach_line(com_, this); }

std::string ScriptedLine::sent() const {
  std::lock_guard guard(mutex_);
  return sent_;
}

void ScriptedLine::clear_sent() {
  std::lock_guard guard(mutex_);
  sent_.clear();
}

std::optional<LineSettings> ScriptedLine::settings() const {
  std::lock_guard guard(mutex_);
  return settings_;
}

bool ScriptedLine::dtr() const {
  std::lock_guard guard(mutex_);
  return dtr_;
}

bool ScriptedLine::rts() const {
  std::lock_guard guard(mutex_);
  return rts_;
}

void ScriptedLine::set_modem_status(const ModemStatus& status) {
  {
    std::lock_guard guard(mutex_);
    status_ = status;
  }
  // Called after the new status is stored and the lock released: a modem_status() call from inside
  // would otherwise deadlock.
  board().modem_status_changed(com_);
}

void ScriptedLine::feed(std::string_view bytes) {
  board().receive(com_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void ScriptedLine::transmit(std::uint8_t byte) {
  {
    std::lock_guard guard(mutex_);
    sent_.push_back(static_cast<char>(byte));
  }
  // The byte is already in sent_, so anything transmitted from within this callback is recorded
  // after it.
  if (on_transmit) on_transmit(byte);
}

void ScriptedLine::apply(const LineSettings& settings) {
  std::lock_guard guard(mutex_);
  settings_ = settings;
}

void ScriptedLine::set_modem_lines(bool dtr, bool rts) {
  std::lock_guard guard(mutex_);
  dtr_ = dtr;
  rts_ = rts;
}

ModemStatus ScriptedLine::modem_status() {
  std::lock_guard guard(mutex_);
  return status_;
}

}  // namespace pc
