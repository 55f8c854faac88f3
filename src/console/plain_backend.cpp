#include "plain_backend.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <utility>

#include "events.h"

namespace console {

void wait_for_events(int key_fd, int ms, int extra_fd) {
  pollfd fds[4] = {
      {key_fd, POLLIN, 0},
      {pc::wake_fd(), POLLIN, 0},
      {pc::signal_fd(), POLLIN, 0},
      {extra_fd, POLLIN, 0},
  };
  poll(fds, 4, ms);  // negative descriptors are skipped by poll itself
}

PlainBackend::PlainBackend(std::FILE* out, int key_fd, std::unique_ptr<TtyKeyMode> key_mode)
    : out_(out), keys_(key_fd, key_mode != nullptr), key_mode_(std::move(key_mode)) {}

namespace {
// A failed write is reported once per failure and the stream made usable
// again, so the next lines are tried (a full disk may get room again).
void check_stream(std::FILE* out) {
  if (!std::ferror(out)) return;
  pc::note_output_error(errno != 0 ? errno : EIO);
  std::clearerr(out);
}
}  // namespace

std::string PlainBackend::row_text(const Screen& screen, int y) const {
  char text[screen_cols];
  const std::string_view row = screen.row_view(y);
  std::size_t n = 0;
  for (int x = screen.window_left(); x <= screen.window_right(); ++x) {
    const auto c = static_cast<unsigned char>(row[static_cast<std::size_t>(x - 1)]);
    text[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

void PlainBackend::present(const Screen& screen) {
  if (shut_) return;
  if (screen.row_open()) {
    const int y = screen.cursor_screen_y();
    const std::string text = row_text(screen, y);
    const bool grows = y == open_row_ && text.compare(0, open_line_.size(), open_line_) == 0;
    if (!grows && open_row_ != 0) std::fputc('\n', out_);  // changed in place: a line of its own
    const std::size_t from = grows ? open_line_.size() : 0;
    std::fwrite(text.data() + from, 1, text.size() - from, out_);
    open_line_ = text;
    open_row_ = y;
  }
  errno = 0;
  std::fflush(out_);
  check_stream(out_);
}

void PlainBackend::line_done(const Screen& screen, int y) {
  if (shut_) return;
  std::string text = row_text(screen, y);
  std::size_t from = 0;
  if (open_row_ != 0) {
    if (y == open_row_ && text.compare(0, open_line_.size(), open_line_) == 0)
      from = open_line_.size();
    else
      std::fputc('\n', out_);
    open_row_ = 0;
    open_line_.clear();
  }
  text.push_back('\n');
  errno = 0;
  std::fwrite(text.data() + from, 1, text.size() - from, out_);
  check_stream(out_);
}

void PlainBackend::take_keys(std::deque<unsigned char>& out) { keys_.take(out); }

void PlainBackend::wait(int ms) { wait_for_events(keys_.poll_fd(), ms); }

void PlainBackend::shutdown(const Screen&) {
  if (shut_) return;
  shut_ = true;
  errno = 0;
  std::fflush(out_);
  check_stream(out_);
  if (key_mode_) key_mode_->restore();
}

}  // namespace console
