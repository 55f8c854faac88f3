// TtyLine: a host line on a real tty or pty.
//
//   TtyLine::open(path, com)  opens the device exclusively (flock and
//                     TIOCEXCL), saves its termios and sets it raw; throws
//                     LineError whose what() is one line naming the device
//                     and the reason. Attach it with
//                     board().attach_line(com, line.get()): from then on
//                     the program's wait points (wait_point.h) read what the
//                     device has and hand it to board().receive(com, ...),
//                     at most what pc::receive_budget() allows at a time (the
//                     rest stays in the kernel).
//   release()         detaches, flushes (a bounded drain at most), restores
//                     the saved termios, ends exclusive mode, unlocks and
//                     closes; idempotent, also done by the destructor. Whoever
//                     opens the line registers release() with pc::at_exit.
//   connected()       false while the adapter is gone: a read of 0, EIO or
//                     POLLHUP closes the device at once, the line is silent,
//                     and the path is looked for again twice a second, from
//                     whatever wait the program sleeps in; when it is back
//                     it is reopened, relocked, and speed, frame and DTR/RTS
//                     are applied again (only the same device, judged on the
//                     descriptor: reopen_device()).
//   reopens()         how many times the device was taken again so far.
//   set_reopen_hook(fn)  FN(identity_known) runs after each reopen, before
//                     the first byte from the device is delivered, inside the
//                     wait point that reopened it; that wait then reports the
//                     line back (waited::back). identity_known: the
//                     device says by itself which one it is (a USB adapter
//                     with a serial number), so nothing else can answer
//                     behind it.
//   refuse(n)         the device taken at reopen N is not the instrument:
//                     given back at once (settings restored, unlocked,
//                     closed) if it is still the one open, and the path
//                     looked for again as after a hang-up, not before 2 s (a
//                     pty: only through a link made after it).
//   com_device(com)   the device for COM1/COM2: $TAMBRIXOLE_COM1 (default
//                     /dev/ttyS0) and $TAMBRIXOLE_COM2 (default /dev/ttyS1).
//
// The line is the program's thread's, like the board it is attached to.
// transmit() writes the byte at once; a full output buffer is waited on for
// about 100 ms, then the byte is dropped, as it is while the line is gone.
// DTR/RTS on a device without modem lines (a pty) are not supported, which
// is no error; its modem status reads as a ready three-wire link (CTS, DSR
// and DCD on). While the adapter is gone every input reads off.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host_line.h"
#include "tty_device.h"

namespace pc {

std::string com_device(int com);

class TtyLine final : public HostLine {
 public:
  static std::unique_ptr<TtyLine> open(const std::string& path, int com);
  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  void release();
  bool connected() const { return fd_ >= 0; }
  std::uint64_t reopens() const { return reopens_; }
  void set_reopen_hook(void (*hook)(bool identity_known)) { reopen_hook_ = hook; }
  void refuse(std::uint64_t reopen);
  const std::string& path() const { return path_; }
  int com() const { return com_; }

  void transmit(std::uint8_t byte) override;
  void apply(const LineSettings& settings) override;
  void set_modem_lines(bool dtr, bool rts) override;
  ModemStatus modem_status() override;
  WaitRequest wait_request() override;
  unsigned serve(short revents) override;

 private:
  using clock = std::chrono::steady_clock;
  TtyLine(std::string path, int com, int fd, const termios& saved, DeviceIdentity identity);
  void mark_gone();
  unsigned try_reopen();

  std::string path_;
  int com_;
  int fd_;
  termios saved_;
  DeviceIdentity identity_;  // what may be reopened after a hang-up
  std::optional<LineSettings> settings_;
  bool dtr_ = false;
  bool rts_ = false;
  bool released_ = false;
  std::size_t budget_ = 0;  // asked by wait_request(), used by serve()
  std::uint64_t reopens_ = 0;
  void (*reopen_hook_)(bool) = nullptr;
  clock::time_point next_look_{};  // while gone: when the path is looked for
};

}  // namespace pc
