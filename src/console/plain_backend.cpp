#include "plain_backend.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "exit.h"
#include "wait_point.h"

namespace console {

unsigned wait_for_events(int key_fd, int ms, int extra_fd, bool (*until)()) {
  pollfd fds[2] = {{key_fd, POLLIN, 0}, {extra_fd, POLLIN, 0}};
  // Negative descriptors are skipped by poll itself.
  const unsigned waited = pc::wait_point(fds, 2, ms, until);
  // Nothing is known of the keys after a failed poll: a read now might
  // block on a descriptor that is not ready.
  if (waited & pc::waited::failed) return pc::waited::signal;
  // Anything but plain input (an end, an error) is for the reader to find.
  unsigned seen = waited & (pc::waited::line | pc::waited::signal | pc::waited::back);
  if (fds[0].revents) seen |= pc::waited::keys;
  if (fds[1].revents) seen |= pc::waited::resize;
  return seen;
}

PlainBackend::PlainBackend(std::FILE* out, int key_fd, std::unique_ptr<TtyKeyMode> key_mode)
    : out_(out), keys_(key_fd, key_mode != nullptr), key_mode_(std::move(key_mode)) {}

namespace {
// A failed write is reported once per failure and the stream made usable
// again, so the next lines are tried (a full disk may get room again).
// Only the program's thread writes the console's stream, so the flag is
// read without the stream's lock (it is checked after every row).
void check_stream(std::FILE* out) {
  if (!ferror_unlocked(out)) return;
  pc::note_output_error(errno != 0 ? errno : EIO);
  std::clearerr(out);
}
}  // namespace

namespace {
constexpr std::uint64_t each_byte(unsigned char b) { return 0x0101010101010101ULL * b; }

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when every byte of W is printable ASCII (20h..7Eh): no byte below
// 20h (the subtraction sets a top bit where a byte below 80h borrows) and
// none above 7Eh (adding 1 reaches the top bit, or it is set already).
bool printable8(std::uint64_t w) {
  const std::uint64_t below = (w - each_byte(0x20)) & ~w;
  const std::uint64_t above = (w + each_byte(0x01)) | w;
  return ((below | above) & each_byte(0x80)) == 0;
}
}  // namespace

std::size_t PlainBackend::row_text(const Screen& screen, int y, char* text) {
  const std::string_view row = screen.row_view(y);
  const char* const from = row.data() + (screen.window_left() - 1);
  std::size_t n = static_cast<std::size_t>(screen.window_right() - screen.window_left() + 1);
  // Trailing blanks go first: a blank shows as itself, and no other byte
  // becomes one. Both steps take eight bytes at a time where they can.
  while (n >= 8 && load8(from + n - 8) == each_byte(' ')) n -= 8;
  while (n > 0 && from[n - 1] == ' ') --n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t w = load8(from + i);
    if (!printable8(w)) break;
    std::memcpy(text + i, &w, sizeof w);
  }
  // The last few bytes as the eight that end the row: those before them
  // were taken as they are already.
  if (i < n && n >= 8 && i + 8 > n) {
    const std::uint64_t w = load8(from + n - 8);
    if (printable8(w)) {
      std::memcpy(text + n - 8, &w, sizeof w);
      i = n;
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    text[i] = c - 0x20u < 0x5Fu ? static_cast<char>(c) : '.';
  }
  return n;
}

bool PlainBackend::continues_open_line(int y, const char* text, std::size_t n) const {
  return y == open_row_ && n >= open_line_.size() && std::memcmp(text, open_line_.data(), open_line_.size()) == 0;
}

void PlainBackend::present(const Screen& screen) {
  if (shut_) return;
  if (screen.row_open()) {
    const int y = screen.cursor_screen_y();
    char text[screen_cols];
    const std::size_t n = row_text(screen, y, text);
    const bool grows = continues_open_line(y, text, n);
    if (!grows && open_row_ != 0) std::fputc('\n', out_);  // changed in place: a line of its own
    const std::size_t from = grows ? open_line_.size() : 0;
    std::fwrite(text + from, 1, n - from, out_);
    open_line_.assign(text, n);
    open_row_ = y;
  }
  errno = 0;
  std::fflush(out_);
  check_stream(out_);
}

void PlainBackend::line_done(const Screen& screen, int y) {
  if (shut_) return;
  char text[screen_cols + 1];
  std::size_t n = row_text(screen, y, text);
  std::size_t from = 0;
  if (open_row_ != 0) {
    if (continues_open_line(y, text, n))
      from = open_line_.size();
    else
      std::fputc('\n', out_);
    open_row_ = 0;
    open_line_.clear();
  }
  text[n++] = '\n';
  errno = 0;
  // Every row comes here; the stream is the program's thread's alone (see
  // check_stream), so its lock is not taken.
  fwrite_unlocked(text + from, 1, n - from, out_);
  check_stream(out_);
}

void PlainBackend::take_keys(std::deque<unsigned char>& out, bool seen) { keys_.take(out, seen); }

unsigned PlainBackend::wait(int ms, unsigned want, bool (*until)()) {
  return wait_for_events(want & pc::waited::keys ? keys_.poll_fd() : -1, ms, -1, until);
}

void PlainBackend::shutdown(const Screen&) {
  if (shut_) return;
  shut_ = true;
  errno = 0;
  std::fflush(out_);
  check_stream(out_);
  if (key_mode_) key_mode_->restore();
}

}  // namespace console
