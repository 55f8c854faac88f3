#include "terminal_backend.h"

#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these clash with ours.
#undef bell

#include "cp437.h"
#include "signals.h"
#include "plain_backend.h"

namespace console {

namespace {

// SIGWINCH writes one byte into this pipe, so a waiting poll() wakes up and the
// next present() draws at the new size. Made once per process.
std::atomic<int> g_winch_read{-1};
std::atomic<int> g_winch_write{-1};
// Set after the byte (and when a wait sees the pipe ready), so a drawing
// reads the pipe only when a resize may be in it.
std::atomic<bool> g_winch_pending{true};

// Wakes a waiting poll and marks the pipe for the next drawing; safe in a
// signal handler.
void wake_for_drawing() {
  const int fd = g_winch_write.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  g_winch_pending.store(true);
}

extern "C" void on_winch(int) {
  const int saved = errno;
  wake_for_drawing();
  errno = saved;
}

// Ctrl-Z (SIGTSTP): the stop waits for the main thread, which gives the
// terminal back before it stops; the pipe wakes a waiting poll as a resize
// does.
std::atomic<bool> g_tstp_pending{false};

extern "C" void on_tstp(int) {
  const int saved = errno;
  g_tstp_pending.store(true);
  wake_for_drawing();
  errno = saved;
}

// The xterm title stack: the title as it was is saved before the first one
// of ours and put back at the end.
constexpr const char* title_push = "\033[22;0t";
constexpr const char* title_pop = "\033[23;0t";

void make_winch_pipe() {
  if (g_winch_read.load() >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // then resizes wait for the next present
  g_winch_read = fds[0];
  g_winch_write = fds[1];
}

// True when a resize was signalled since the last call.
bool take_winch() {
  if (!g_winch_pending.exchange(false)) return false;
  const int fd = g_winch_read.load();
  if (fd < 0) return false;
  char buf[64];
  bool any = false;
  while (::read(fd, buf, sizeof buf) > 0) any = true;
  return any;
}

std::string cap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

// C encoded in UTF-8 at OUT (room for 3 bytes): the number of bytes.
std::size_t put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

}  // namespace

// Padding ("$<5>") is left out: a terminal that needs delays rather than flow
// control is not one this program meets.
void TerminalBackend::put_cap(const char* s) {
  if (s == nullptr) return;
  for (; *s != '\0'; ++s) {
    if (s[0] == '$' && s[1] == '<') {
      const char* end = std::strchr(s, '>');
      if (end != nullptr) {
        s = end;
        continue;
      }
    }
    out_buf_.push_back(*s);
  }
}

std::string size_notice(int cols, int rows) {
  return "terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + "; needs " +
         std::to_string(screen_cols) + "x" + std::to_string(min_terminal_rows) + " or more (resize to continue)";
}

std::vector<std::string> wrap_notice(const std::string& notice, int width) {
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> rows_of_text;
  std::string line;
  std::size_t at = 0;
  while (at < notice.size()) {
    std::size_t end = notice.find(' ', at);
    if (end == std::string::npos) end = notice.size();
    std::string word = notice.substr(at, end - at);
    at = end + 1;
    // A word longer than a line is cut where the line ends.
    while (word.size() > w) {
      if (!line.empty()) rows_of_text.push_back(std::move(line));
      line.clear();
      rows_of_text.push_back(word.substr(0, w));
      word.erase(0, w);
    }
    if (!line.empty() && line.size() + 1 + word.size() > w) {
      rows_of_text.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) rows_of_text.push_back(std::move(line));
  return rows_of_text;
}

TerminalBackend::TerminalBackend(const TerminalOptions& options)
    : out_(options.out), out_fd_(fileno(options.out)), keys_(options.key_fd, options.keys_from_terminal) {
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  int err = 0;
  if (setupterm(options.term, out_fd_, &err) != OK) throw std::runtime_error("console: terminal type not usable");
  cup_ = cap("cup");
  if (cup_.empty()) {
    del_curterm(cur_term);
    throw std::runtime_error("console: the terminal cannot address the cursor");
  }
  csr_ = cap("csr");
  clear_ = cap("clear");
  smcup_ = cap("smcup");
  rmcup_ = cap("rmcup");
  cnorm_ = cap("cnorm");
  sgr0_ = cap("sgr0");
  bel_ = cap("bel");
  ind_ = cap("ind");
  skip_last_cell_ = tigetflag("am") == 1 && tigetflag("xenl") != 1;

  key_fd_ = options.keys_from_terminal ? options.key_fd : -1;
  // The title is the terminal's own (an OSC string): not on the Linux
  // console, which takes no titles.
  const char* term = options.term != nullptr ? options.term : std::getenv("TERM");
  titles_ = term == nullptr || std::strncmp(term, "linux", 5) != 0;
  take_terminal();

  make_winch_pipe();
  take_winch();
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &old_winch_);
  sa.sa_handler = on_tstp;
  sigaction(SIGTSTP, &sa, &old_tstp_);
  // Going on after a stop the program did not see coming (SIGSTOP): the
  // shell may have written over the screen meanwhile, so it is drawn whole,
  // as after a resize.
  sa.sa_handler = on_winch;
  sigaction(SIGCONT, &sa, &old_cont_);

  read_size();
}

// The terminal made the program's: keys without echo, the alternate screen,
// the title saved on the terminal's stack.
void TerminalBackend::take_terminal() {
  if (key_fd_ >= 0) key_mode_ = std::make_unique<TtyKeyMode>(key_fd_);
  // The terminal drawn on: line ends go out as they are written ("\r\n" is
  // two bytes, never three); typing never echoes onto the screen, also when
  // the keys come from elsewhere. Ctrl-Z stops the program as it stops any
  // other (SIGTSTP): the terminal is given back first and taken again when
  // it goes on.
  if (tcgetattr(out_fd_, &saved_out_) == 0) {
    termios t = saved_out_;
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // A crash puts the shell's terminal back: its modes, the normal
    // screen, the cursor, the title.
    pc::crash_restore_termios(out_fd_, &saved_out_);
    out_mode_set_ = tcsetattr(out_fd_, TCSANOW, &t) == 0;
  }
  pc::crash_restore_output(out_fd_, rmcup_ + cnorm_ + sgr0_ + (titles_ ? title_pop : ""));
  if (titles_) out_buf_ += title_push;
  put_cap(smcup_);
  if (titles_ && !title_.empty()) out_buf_ += "\033]2;" + title_ + "\a";
}

TerminalBackend::~TerminalBackend() { close_terminal(nullptr); }

void TerminalBackend::read_size() {
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  } else {
    rows_ = std::max(tigetnum("lines"), 1);
    cols_ = std::max(tigetnum("cols"), 1);
  }
}

void TerminalBackend::send() {
  if (!out_buf_.empty()) std::fwrite(out_buf_.data(), 1, out_buf_.size(), out_);
  out_buf_.clear();
  std::fflush(out_);
}

void TerminalBackend::move_to(int y, int x) {
  if (y == cur_y_ && x == cur_x_) return;
  if (y == cur_y_ && x == 0 && cur_x_ >= 0) {
    out_buf_.push_back('\r');
  } else {
    put_cap(tiparm(cup_.c_str(), y, x));
  }
  cur_y_ = y;
  cur_x_ = x;
}

void TerminalBackend::set_region(int top, int bottom) {
  if (top == region_top_ && bottom == region_bottom_) return;
  put_cap(tiparm(csr_.c_str(), top < 0 ? 0 : top, bottom < 0 ? rows_ - 1 : bottom));
  region_top_ = top;
  region_bottom_ = bottom;
  cur_y_ = cur_x_ = -1;  // most terminals home the cursor
}

void TerminalBackend::clear_all() {
  if (!csr_.empty()) set_region(-1, -1);
  if (!clear_.empty()) {
    put_cap(clear_);
  } else {
    for (int y = 0; y < rows_; ++y) {
      put_cap(tiparm(cup_.c_str(), y, 0));
      out_buf_.append(static_cast<std::size_t>(cols_ - (y == rows_ - 1 && skip_last_cell_)), ' ');
    }
  }
  cur_y_ = cur_x_ = -1;
  for (auto& r : shown_) r.fill(' ');
  shown_stamps_.fill(0);
}

std::size_t TerminalBackend::put_glyph(unsigned char b, char* out) const {
  if (b >= 0x20 && b < 0x7F) {  // printable ASCII is its own glyph
    out[0] = static_cast<char>(b);
    return 1;
  }
  if (utf8_) return put_utf8(out, cp437_glyph(b));
  out[0] = '.';
  return 1;
}

namespace {
std::uint64_t load8(const void* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
}  // namespace

void TerminalBackend::draw_row(const Screen& screen, int model_y, int y) {
  // Most rows are as shown already: the stamp tells.
  const std::uint64_t stamp = screen.row_stamp(model_y + 1);
  const std::size_t slot = shown_slot_[static_cast<std::size_t>(y)];
  auto& drawn = shown_stamps_[slot];
  if (stamp == drawn) return;
  drawn = stamp;  // the row shows the model's row when this function returns
  const std::string_view want = screen.row_view(model_y + 1);
  auto& have = shown_[slot];
  // The first and last cells that differ, eight at a time where they agree.
  int first = 0, last = screen_cols - 1;
  static_assert(screen_cols % 8 == 0);
  while (first < screen_cols && load8(have.data() + first) == load8(want.data() + first)) first += 8;
  if (first == screen_cols) return;
  while (have[static_cast<std::size_t>(first)] ==
         static_cast<unsigned char>(want[static_cast<std::size_t>(first)]))
    ++first;
  while (load8(have.data() + last - 7) == load8(want.data() + last - 7)) last -= 8;
  while (have[static_cast<std::size_t>(last)] == static_cast<unsigned char>(want[static_cast<std::size_t>(last)]))
    --last;
  // A few cells that already show what they should are cheaper to write again
  // than a cursor movement past them.
  constexpr int cheap_gap = 4;
  if (y == cur_y_ && cur_x_ >= 0 && first > cur_x_ && first - cur_x_ <= cheap_gap) first = cur_x_;
  if (y == rows_ - 1 && last == cols_ - 1 && skip_last_cell_) {
    have[static_cast<std::size_t>(last)] = static_cast<unsigned char>(want[static_cast<std::size_t>(last)]);
    if (--last < first) return;
  }
  move_to(y, first);
  char glyphs[screen_cols * 3];  // a glyph takes at most 3 bytes of UTF-8
  std::size_t n = 0;
  for (int x = first; x <= last; ++x) {
    const auto b = static_cast<unsigned char>(want[static_cast<std::size_t>(x)]);
    if (b >= 0x20 && b < 0x7F)
      glyphs[n++] = static_cast<char>(b);  // printable ASCII: its own glyph
    else
      n += put_glyph(b, glyphs + n);
  }
  out_buf_.append(glyphs, n);
  std::memcpy(have.data() + first, want.data() + first, static_cast<std::size_t>(last - first + 1));
  // After the last column the cursor may wait to wrap: its place is unknown.
  if (last == cols_ - 1)
    cur_y_ = cur_x_ = -1;
  else
    cur_x_ = last + 1;
}

// The window scrolled COUNT rows since the last drawing. Each row that ends up
// at the bottom is written on the terminal's bottom row of the window before a
// line end moves the terminal's rows up, so a row costs its characters and
// "\r\n" (or the terminal's scroll), however many rows came since the last
// drawing.
void TerminalBackend::scroll_window(const Screen& screen, int count) {
  const int top = screen.window_top() - 1, bottom = screen.window_bottom() - 1;
  set_region(top, bottom);
  // First the rows that reach their place by the scrolls, where they are
  // before them: rows written below the last drawn one without a scroll
  // (the window filling up) go out ahead of the rows that scroll in, so the
  // terminal receives the rows in the order they were written.
  for (int y = top + count; y <= bottom; ++y) draw_row(screen, y - count, y);
  for (int j = 0; j < count; ++j) {
    const int target = bottom - count + 1 + j;  // where this row ends up, before the last scroll
    if (target - 1 >= top) draw_row(screen, target - 1, bottom);
    if (cur_y_ != bottom) move_to(bottom, 0);
    if (ind_ == "\n") {
      out_buf_ += "\r\n";
      cur_x_ = 0;
    } else {
      put_cap(ind_);
    }
    // The terminal's rows moved up: the top row's slot comes back blank at
    // the bottom.
    const std::uint8_t gone = shown_slot_[static_cast<std::size_t>(top)];
    std::memmove(&shown_slot_[static_cast<std::size_t>(top)], &shown_slot_[static_cast<std::size_t>(top) + 1],
                 static_cast<std::size_t>(bottom - top));
    shown_slot_[static_cast<std::size_t>(bottom)] = gone;
    shown_[gone].fill(' ');
    shown_stamps_[gone] = 0;
  }
}

void TerminalBackend::draw(const Screen& screen) {
  if (redraw_) {
    clear_all();
    redraw_ = false;
  } else {
    const auto scrolled = screen.scrolls() - drawn_scrolls_;
    const int height = screen.window_bottom() - screen.window_top() + 1;
    // The terminal's scrolling moves the window's rows only where they
    // are on the terminal's rows of the same numbers.
    const bool window_as_is = terminal_row(screen.window_bottom() - 1) == screen.window_bottom() - 1;
    if (scrolled > 0 && screen.window_sets() == drawn_window_ && !csr_.empty() && !ind_.empty() &&
        scrolled < static_cast<std::uint64_t>(height) && window_as_is)
      scroll_window(screen, static_cast<int>(scrolled));
  }
  for (int y = 0; y < screen_rows; ++y) {
    const int t = terminal_row(y);
    if (t >= 0 && screen.row_stamp(y + 1) != shown_stamps_[shown_slot_[static_cast<std::size_t>(t)]])
      draw_row(screen, y, t);
  }
  // A cursor on the row left out stands on the row below it.
  const int cursor_row = terminal_row(screen.cursor_screen_y() - 1);
  move_to(cursor_row >= 0 ? cursor_row : rows_ - 1, screen.cursor_screen_x() - 1);
}

void TerminalBackend::present(const Screen& screen) {
  if (shut_) return;
  if (g_tstp_pending.exchange(false)) stop_here();
  if (take_winch()) {
    read_size();
    redraw_ = true;
    region_top_ = region_bottom_ = -2;  // a resize may or may not have reset it
  }
  if (too_small()) {
    if (redraw_ || !showing_notice_) {
      clear_all();
      // Short of the last column, so no line wraps on its own.
      const auto notice = wrap_notice(size_notice(cols_, rows_), cols_ - 1);
      for (std::size_t i = 0; i < notice.size() && static_cast<int>(i) < rows_; ++i) {
        move_to(static_cast<int>(i), 0);
        out_buf_ += notice[i];
        cur_x_ = static_cast<int>(notice[i].size());
      }
      showing_notice_ = true;
      redraw_ = true;  // the screen comes back whole
    }
  } else if (redraw_ || showing_notice_ || screen.version() != drawn_version_) {
    showing_notice_ = false;
    draw(screen);
  }
  drawn_version_ = screen.version();
  drawn_scrolls_ = screen.scrolls();
  drawn_window_ = screen.window_sets();
  send();
}

void TerminalBackend::bell() {
  if (shut_) return;
  if (bel_.empty())
    out_buf_.push_back('\a');
  else
    put_cap(bel_);
  send();
}

void TerminalBackend::take_keys(std::deque<unsigned char>& out, bool seen) {
  if (!shut_) keys_.take(out, seen);  // given back: input_ended()
}

// Given back, the terminal is no longer waited on; a wait still sleeps (a
// delay on the way out) and still serves the serial line.
unsigned TerminalBackend::wait(int ms, unsigned want, bool (*until)()) {
  const bool live = !shut_;
  const int key_fd = live && (want & pc::waited::keys) ? keys_.poll_fd() : -1;
  const int resize_fd = live && (want & pc::waited::resize) ? g_winch_read.load() : -1;
  const unsigned seen = wait_for_events(key_fd, ms, resize_fd, until);
  if (seen & pc::waited::resize) g_winch_pending.store(true);
  return seen;
}

void TerminalBackend::shutdown(const Screen& screen) { close_terminal(&screen); }

void TerminalBackend::set_title(const std::string& text) {
  std::string title;
  // Printable ASCII only: no byte may end the title's string early or be
  // taken for a control.
  for (const char c : text.substr(0, max_title))
    if (c >= 0x20 && c < 0x7F) title += c;
  if (title == title_) return;
  title_ = std::move(title);
  if (!titles_ || shut_) return;
  out_buf_ += "\033]2;" + title_ + "\a";
  send();
}

// Ctrl-Z: the terminal as the shell had it (normal screen, modes, title),
// the process stopped, and on SIGCONT the terminal taken again and the
// screen drawn whole. The serial line is not read meanwhile: its bytes wait
// in the kernel, and the receive budget takes them as at any wait point.
void TerminalBackend::stop_here() {
  if (!csr_.empty() && region_top_ != -1) set_region(-1, -1);
  put_cap(sgr0_);
  if (titles_) out_buf_ += title_pop;
  if (!rmcup_.empty()) {
    put_cap(rmcup_);
  } else {
    move_to(std::min(rows_, screen_rows) - 1, 0);
    out_buf_ += "\r\n";
  }
  put_cap(cnorm_);
  send();
  if (out_mode_set_) tcsetattr(out_fd_, TCSANOW, &saved_out_);
  out_mode_set_ = false;
  if (key_mode_) key_mode_->restore();
  key_mode_.reset();
  pc::crash_restore_output(out_fd_, "");

  struct sigaction dfl {
  }, ours{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);  // stopped here, until SIGCONT
  sigaction(SIGTSTP, &ours, nullptr);

  take_terminal();
  read_size();
  redraw_ = true;
  region_top_ = region_bottom_ = -2;
  cur_y_ = cur_x_ = -1;
}

void TerminalBackend::leave_lines(const Screen& screen) {
  char glyphs[screen_cols * 3];  // a glyph takes at most 3 bytes of UTF-8
  for (int y = 0; y < screen_rows; ++y) {
    if (terminal_row(y) < 0) continue;
    std::string_view row = screen.row_view(y + 1);
    row = row.substr(0, row.find_last_not_of(' ') + 1);
    std::size_t n = 0;
    for (const char c : row) n += put_glyph(static_cast<unsigned char>(c), glyphs + n);
    out_buf_.append(glyphs, n);
    out_buf_ += "\r\n";
  }
}

void TerminalBackend::close_terminal(const Screen* last) {
  if (shut_) return;
  shut_ = true;
  // Nothing was ever written on a screen that is still as made: there is
  // no last screen to leave.
  if (last != nullptr && last->version() == 0) last = nullptr;
  // The size now decides what the last screen is (24 rows or 25).
  if (take_winch()) {
    read_size();
    redraw_ = true;
    region_top_ = region_bottom_ = -2;
  }
  if (!csr_.empty() && region_top_ != -1) set_region(-1, -1);
  put_cap(sgr0_);
  if (titles_) out_buf_ += title_pop;
  if (!rmcup_.empty()) {
    put_cap(rmcup_);
    // The normal screen is the shell's again: the last screen goes there
    // as text, and the shell's next lines follow it.
    if (last != nullptr) leave_lines(*last);
  } else if (last != nullptr && showing_notice_) {
    // No alternate screen, and the notice on it: the screen in its place.
    clear_all();
    move_to(0, 0);
    leave_lines(*last);
  } else {
    // No alternate screen: what was drawn stays, brought up to date, and
    // the shell goes on below it.
    if (last != nullptr && !too_small()) draw(*last);
    move_to(std::min(rows_, screen_rows) - 1, 0);
    out_buf_ += "\r\n";
  }
  put_cap(cnorm_);
  send();
  if (out_mode_set_) tcsetattr(out_fd_, TCSANOW, &saved_out_);
  out_mode_set_ = false;
  pc::crash_restore_output(out_fd_, "");
  pc::crash_restore_termios(out_fd_, nullptr);
  if (key_mode_) key_mode_->restore();
  sigaction(SIGWINCH, &old_winch_, nullptr);
  sigaction(SIGTSTP, &old_tstp_, nullptr);
  sigaction(SIGCONT, &old_cont_, nullptr);
  del_curterm(cur_term);
}

}  // namespace console
