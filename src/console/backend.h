// What a console draws on and reads keys from.
//
//   present(screen)  show the screen as it stands; called only where the
//                    program waits (key available with nothing pending, read
//                    key, delay), never after each character
//   bell()           the screen met a BEL (ScreenSink)
//   line_done(s, y)  screen row Y ended as a line (ScreenSink)
//   take_keys(out, seen)  append the PC key bytes waiting now, without
//                    blocking: a character, or NUL followed by the scan code.
//                    SEEN: a wait has just seen the keys' descriptor ready,
//                    so no look of its own is needed before the read
//   stop_keys()      no keyboard (a service): keys are never read again and
//                    their descriptor leaves the wait's poll set
//   wait(ms, want, until)  one wait in the platform's wait point
//                    (pc::wait_point), where the serial line's bytes go in as
//                    they come: on the keys (WANT & pc::waited::keys), a resize
//                    (WANT & pc::waited::resize) and the signal pipe, for MS
//                    milliseconds at most (0: a look that does not sleep; -1:
//                    no bound); with UNTIL, the line's bytes end it only once
//                    UNTIL() holds after them. May return early. Returns what
//                    it saw (pc::waited::, wait_point.h: what it did not
//                    see needs no read after it); after a failed poll only
//                    pc::waited::signal, which makes the caller look again
//   shutdown(screen) give the terminal back; safe to call more than once
//   set_title(text)  the terminal's title (outside the screen's own rows),
//                    where the backend has one; nothing otherwise
#pragma once

#include <deque>
#include <string>

#include "screen.h"
#include "wait_point.h"

namespace console {

class Backend : public ScreenSink {
 public:
  virtual void present(const Screen& screen) = 0;
  void bell() override {}
  void line_done(const Screen&, int) override {}
  virtual void take_keys(std::deque<unsigned char>& out, bool seen) = 0;
  // True once the keys' input has ended (a file or pipe on stdin at its end).
  virtual bool input_ended() const { return false; }
  virtual void stop_keys() {}
  virtual unsigned wait(int ms, unsigned want, bool (*until)() = nullptr) = 0;
  virtual void shutdown(const Screen& screen) = 0;
  virtual void set_title(const std::string&) {}
};

}  // namespace console
