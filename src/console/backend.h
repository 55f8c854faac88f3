// What a console draws on and reads keys from.
//
//   present(screen)  show the screen as it stands; called only where the
//                    program waits (key available with nothing pending, read
//                    key, delay), never after each character
//   bell()           the screen met a BEL (ScreenSink)
//   line_done(s, y)  screen row Y ended as a line (ScreenSink)
//   take_keys(out)   append the PC key bytes waiting now, without blocking: a
//                    character, or NUL followed by the scan code
//   stop_keys()      no keyboard (a service): keys are never read again and
//                    their descriptor leaves the wait's poll set
//   wait(ms)         sleep until input, a wake-up (pc::wake_fd), a signal
//                    (pc::signal_fd), a resize, or MS milliseconds (-1: no
//                    bound); may return early. Returns what it saw ready
//                    (ready::), all of it when it cannot tell
//   shutdown(screen) give the terminal back; safe to call more than once
#pragma once

#include <deque>

#include "screen.h"

namespace console {

// What a wait saw ready: what it did not see needs no read after it.
namespace ready {
inline constexpr unsigned keys = 1;    // the keys' descriptor
inline constexpr unsigned wake = 2;    // pc::wake_fd()
inline constexpr unsigned resize = 4;  // a resize was signalled
inline constexpr unsigned all = keys | wake | resize;
}  // namespace ready

class Backend : public ScreenSink {
 public:
  virtual void present(const Screen& screen) = 0;
  void bell() override {}
  void line_done(const Screen&, int) override {}
  virtual void take_keys(std::deque<unsigned char>& out) = 0;
  // True once the keys' input has ended (a file or pipe on stdin at its end).
  virtual bool input_ended() const { return false; }
  virtual void stop_keys() {}
  virtual unsigned wait(int ms) = 0;
  virtual void shutdown(const Screen& screen) = 0;
};

}  // namespace console
