// The console as a plain log, for a standard output that is not a terminal.
//
//   PlainBackend(out, key_fd, key_mode)
//                              lines go to OUT, keys come from KEY_FD
//                              (FdKeyReader: ESC for ever after its end). With
//                              a TtyKeyMode (KEY_FD is a terminal) its key
//                              sequences are decoded as in the terminal
//                              backend; otherwise bytes are keys one by one.
//
// Each line that ends on the screen (ScreenSink::line_done) is written as the
// row's text inside the window, trailing blanks trimmed, every byte outside
// printable ASCII as '.', so no control byte reaches the log. A line still
// open where the program waits (a prompt) is written as far as it goes, and
// finished with its line end when it ends. OUT is flushed where the program
// waits and at shutdown; the bell is left out. The TtyKeyMode is restored at
// shutdown.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "backend.h"
#include "key_reader.h"

namespace console {

class PlainBackend : public Backend {
 public:
  PlainBackend(std::FILE* out, int key_fd, std::unique_ptr<TtyKeyMode> key_mode = nullptr);

  void present(const Screen& screen) override;
  void line_done(const Screen& screen, int y) override;
  void take_keys(std::deque<unsigned char>& out, bool seen) override;
  bool input_ended() const override { return keys_.at_end(); }
  void stop_keys() override { keys_.stop_reading(); }
  unsigned wait(int ms, unsigned want, bool (*until)() = nullptr) override;
  void shutdown(const Screen& screen) override;

 private:
  // Row Y's text inside the window, trimmed, control bytes as '.', into
  // TEXT (room for a screen row); its length.
  static std::size_t row_text(const Screen& screen, int y, char* text);
  // TEXT (N bytes) on row Y is the open line with more written behind it.
  bool continues_open_line(int y, const char* text, std::size_t n) const;

  std::FILE* out_;
  FdKeyReader keys_;
  std::string open_line_;  // the part of an open line written already
  int open_row_ = 0;       // its row, 0 for none
  std::unique_ptr<TtyKeyMode> key_mode_;
  bool shut_ = false;
};

// One wait in pc::wait_point() on KEY_FD and EXTRA_FD (a resize; either
// skipped when negative) beside the signal pipe and the serial line, for at
// most MS milliseconds, the line's bytes ending it only once UNTIL() holds
// when given; EINTR just ends the wait. Returns what it saw (pc::waited::): only
// pc::waited::signal after a failed poll.
unsigned wait_for_events(int key_fd, int ms, int extra_fd = -1, bool (*until)() = nullptr);

}  // namespace console
