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
    : out_(out), keys_(key_fd), key_mode_(std::move(key_mode)) {}

namespace {
// A failed write is reported once per failure and the stream made usable
// again, so the next lines are tried (a full disk may get room again).
void check_stream(std::FILE* out) {
  if (!std::ferror(out)) return;
  pc::note_output_error(errno != 0 ? errno : EIO);
  std::clearerr(out);
}
}  // namespace

void PlainBackend::present(const Screen&) {
  if (shut_) return;
  errno = 0;
  std::fflush(out_);
  check_stream(out_);
}

void PlainBackend::line_done(const Screen& screen, int y) {
  if (shut_) return;
  char text[screen_cols + 1];
  const std::string_view row = screen.row_view(y);
  std::size_t n = 0;
  for (int x = screen.window_left(); x <= screen.window_right(); ++x) {
    const auto c = static_cast<unsigned char>(row[static_cast<std::size_t>(x - 1)]);
    text[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n++] = '\n';
  errno = 0;
  std::fwrite(text, 1, n, out_);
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
