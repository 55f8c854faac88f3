// TtyLine: a host line on a real tty or pty.
//
//   TtyLine::open(path, com)  opens the device exclusively (flock and
//                     TIOCEXCL), saves its termios, sets it raw and starts
//                     the receiver thread, which hands every read() to
//                     board().receive(com, ...); throws LineError whose
//                     what() is one line naming the device and the reason.
//                     Attach it with board().attach_line(com, line.get()).
//   release()         detaches, stops the receiver, flushes (a bounded
//                     drain at most), restores the saved termios, ends
//                     exclusive mode, unlocks and closes; idempotent, also
//                     done by the destructor. It never hangs: every wait of
//                     the receiver (poll, the interrupt flag, RBR draining)
//                     ends on the stop request, even when the releasing
//                     thread holds the interrupt flag. Whoever opens the
//                     line registers release() with pc::at_exit.
//   connected()       false while the adapter is gone: a read of 0, EIO or
//                     POLLHUP closes the device at once, the line is silent,
//                     and the path is tried again twice a second; when it is
//                     back it is reopened, relocked, and speed, frame and
//                     DTR/RTS are applied again (only the same device, judged
//                     on the descriptor: reopen_device()).
//   reopens()         how many times the device was taken again so far.
//   set_reopen_hook(fn)  FN(identity_known) runs after each reopen, before
//                     the first byte from the device is delivered, on the
//                     thread that reopened it; then the program is woken
//                     (pc::notify_wake). identity_known: the device says by
//                     itself which one it is (a USB adapter with a serial
//                     number), so nothing else can answer behind it.
//   refuse(n)         the device taken at reopen N is not the instrument:
//                     given back (settings restored, unlocked, closed) if it
//                     is still the one open, and the path looked for again
//                     as after a hang-up, not before 2 s (a pty: only
//                     through a link made after it). Any thread.
//   com_device(com)   the device for COM1/COM2: $TAMBRIXOLE_COM1 (default
//                     /dev/ttyS0) and $TAMBRIXOLE_COM2 (default /dev/ttyS1).
//
// transmit() writes the byte at once; a full output buffer is waited on for
// about 100 ms, then the byte is dropped, as it is while the line is gone.
// DTR/RTS on a device without modem lines (a pty) are not supported, which
// is no error; its modem status reads as a ready three-wire link (CTS, DSR
// and DCD on). While the adapter is gone every input reads off.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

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
  bool connected() const;
  std::uint64_t reopens() const;
  void set_reopen_hook(void (*hook)(bool identity_known));
  void refuse(std::uint64_t reopen);
  const std::string& path() const;
  int com() const;

  void transmit(std::uint8_t byte) override;
  void apply(const LineSettings& settings) override;
  void set_modem_lines(bool dtr, bool rts) override;
  ModemStatus modem_status() override;

  struct State;  // shared with the receiver thread

 private:
  explicit TtyLine(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread receiver_;
  std::atomic<bool> released_{false};
};

}  // namespace pc
