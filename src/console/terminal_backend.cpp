#include "terminal_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <stdexcept>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "cp437.h"
#include "curses_keys.h"
#include "events.h"
#include "plain_backend.h"

namespace console {

namespace {

// ESC alone must read as ESC quickly; an escape sequence from the terminal
// arrives far faster than this.
constexpr int esc_delay_ms = 25;

// SIGWINCH writes one byte into this pipe, so a waiting poll() wakes up and the
// next present() redraws at the new size. Made once per process.
std::atomic<int> g_winch_read{-1};
std::atomic<int> g_winch_write{-1};

extern "C" void on_winch(int) {
  const int saved = errno;
  const int fd = g_winch_write.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void make_winch_pipe() {
  if (g_winch_read.load() >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // then resizes wait for the next present
  g_winch_read = fds[0];
  g_winch_write = fds[1];
}

// True when a resize was signalled since the last call.
bool take_winch() {
  const int fd = g_winch_read.load();
  if (fd < 0) return false;
  char buf[64];
  bool any = false;
  while (::read(fd, buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : out_(options.out),
      keys_from_terminal_(options.keys_from_terminal),
      key_fd_(options.key_fd),
      plain_keys_(options.key_fd) {
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // ncurses reads keys from its input stream; when the keys come from
  // elsewhere it gets /dev/null and is never asked for a key.
  if (keys_from_terminal_) {
    const int fd = dup(key_fd_);
    curses_in_ = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!curses_in_ && fd >= 0) close(fd);
  } else {
    curses_in_ = std::fopen("/dev/null", "r");
  }
  if (!curses_in_) throw std::runtime_error("console: cannot open the terminal's input");

  make_winch_pipe();
  take_winch();
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Installed before newterm, so ncurses keeps its own handler out.
  sigaction(SIGWINCH, &sa, &old_winch_);

  termios shell{};
  const bool have_shell = tcgetattr(fileno(out_), &shell) == 0;
  scr_ = newterm(options.term, out_, curses_in_);
  if (!scr_) {
    sigaction(SIGWINCH, &old_winch_, nullptr);
    std::fclose(curses_in_);
    throw std::runtime_error("console: terminal type not usable");
  }
  set_term(scr_);
  // A crash puts the shell's terminal back: its modes, the normal screen,
  // the cursor.
  if (have_shell) pc::crash_restore_termios(fileno(out_), &shell);
  std::string leave;
  for (const char* cap : {"rmcup", "cnorm", "sgr0"}) {
    const char* seq = tigetstr(cap);
    if (seq != nullptr && seq != reinterpret_cast<const char*>(-1)) leave += seq;
  }
  pc::crash_restore_output(fileno(out_), leave);
  cbreak();  // not raw(): Ctrl-C must stay SIGINT
  noecho();
  nonl();    // Enter reads as CR
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  typeahead(-1);  // draw everything at once, also while keys are waiting
  set_escdelay(esc_delay_ms);
  curs_set(1);
}

TerminalBackend::~TerminalBackend() { close_terminal(); }

int TerminalBackend::visible_rows() const { return std::min(LINES, screen_rows); }
int TerminalBackend::visible_cols() const { return std::min(COLS, screen_cols); }

void TerminalBackend::apply_resize() {
  winsize ws{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != LINES || ws.ws_col != COLS))
    resizeterm(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);  // the terminal may have reflowed what it showed
  redraw_ = true;
}

void TerminalBackend::present(const Screen& screen) {
  if (shut_) return;
  if (take_winch()) apply_resize();
  if (!redraw_ && screen.version() == drawn_version_) return;

  const int rows = visible_rows(), cols = visible_cols();
  cchar_t line[screen_cols];
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= cols; ++x) {
      const unsigned char b = screen.at(x, y);
      wchar_t glyph[2] = {0, 0};
      if (utf8_)
        glyph[0] = static_cast<wchar_t>(cp437_glyph(b));
      else
        glyph[0] = (b >= 0x20 && b < 0x7F) ? b : L'.';
      setcchar(&line[x - 1], glyph, A_NORMAL, 0, nullptr);
    }
    // Copies the cells without moving the cursor: no wrap, no scroll, and
    // the lower-right cell is written like any other.
    mvwadd_wchnstr(stdscr, y - 1, 0, line, cols);
  }
  if (rows > 0 && cols > 0)
    wmove(stdscr, std::min(screen.cursor_screen_y(), rows) - 1, std::min(screen.cursor_screen_x(), cols) - 1);
  wnoutrefresh(stdscr);
  doupdate();
  drawn_version_ = screen.version();
  redraw_ = false;
}

void TerminalBackend::bell() {
  if (!shut_) beep();
}

void TerminalBackend::take_keys(std::deque<unsigned char>& out) {
  if (shut_) return;  // given back: input_ended()
  if (!keys_from_terminal_) return plain_keys_.take(out);
  for (int c = wgetch(stdscr); c != ERR; c = wgetch(stdscr)) {
    // resizeterm() queues KEY_RESIZE itself; the size was taken already
    // (SIGWINCH pipe), so it only asks for a full drawing.
    if (c == KEY_RESIZE) {
      redraw_ = true;
      continue;
    }
    const PcKey k = pc_key_for_curses(c);
    out.insert(out.end(), k.bytes, k.bytes + k.size);
  }
}

void TerminalBackend::wait(int ms) {
  if (shut_) return;
  wait_for_events(keys_from_terminal_ ? key_fd_ : plain_keys_.poll_fd(), ms, g_winch_read.load());
}

void TerminalBackend::shutdown(const Screen&) { close_terminal(); }

void TerminalBackend::close_terminal() {
  if (shut_) return;
  shut_ = true;
  pc::crash_restore_output(fileno(out_), "");
  pc::crash_restore_termios(fileno(out_), nullptr);
  endwin();
  std::fflush(out_);
  sigaction(SIGWINCH, &old_winch_, nullptr);
  delscreen(scr_);
  scr_ = nullptr;
  std::fclose(curses_in_);
  curses_in_ = nullptr;
}

}  // namespace console
