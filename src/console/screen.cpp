#include "screen.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace console {

namespace {
constexpr unsigned char BEL = 0x07, BS = 0x08, LF = 0x0A, CR = 0x0D;

// The bytes that act rather than show.
bool acts(unsigned char c) {
  constexpr unsigned mask = 1u << BEL | 1u << BS | 1u << LF | 1u << CR;
  return c <= CR && ((mask >> c) & 1u) != 0;
}
// Each Screen (and each copy) takes its stamps from a range of its own, so a
// stamp never stands for two contents, even across screens.
std::atomic<std::uint64_t> g_stamp_ranges{0};
constexpr std::uint64_t stamp_range = std::uint64_t{1} << 40;
}  // namespace

Screen::RowStamps::RowStamps()
    : next(g_stamp_ranges.fetch_add(1, std::memory_order_relaxed) * stamp_range + stamp_range) {
  for (auto& s : of_row) s = ++next;
}

Screen::Screen() {
  for (auto& r : cells_) r.fill(' ');
  for (std::size_t i = 0; i < row_of_.size(); ++i) row_of_[i] = static_cast<std::uint8_t>(i);
}

void Screen::leave_row() {
  if (row_written_ && sink_) sink_->line_done(*this, cy_);
  row_written_ = false;
}

void Screen::clear_window() {
  leave_row();
  for (int y = top_; y <= bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) cell(x, y) = ' ';
    touch(y);
  }
  cx_ = left_;
  cy_ = top_;
  ++version_;
}

void Screen::set_window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > screen_cols || y2 > screen_rows || x1 > x2 || y1 > y2) return;
  leave_row();
  left_ = x1;
  top_ = y1;
  right_ = x2;
  bottom_ = y2;
  ++window_sets_;
  sides_alike_ = true;
  for (int x = 1; x <= screen_cols && sides_alike_; ++x) {
    if (x == left_) x = right_ + 1;
    for (int y = top_ + 1; y <= bottom_ && x <= screen_cols; ++y)
      if (cell(x, y) != cell(x, top_)) sides_alike_ = false;
  }
  cx_ = left_;
  cy_ = top_;
  ++version_;
}

void Screen::goto_xy(int x, int y) {
  if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
  if (top_ + y - 1 != cy_) leave_row();
  cx_ = left_ + x - 1;
  cy_ = top_ + y - 1;
  ++version_;
}

void Screen::write(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // A run of showing bytes that ends before the window's last column goes
    // in at once; the byte after it (one that acts, or one in the last
    // column) goes through put().
    const std::size_t room = static_cast<std::size_t>(right_ - cx_);
    const std::size_t most = std::min(room, static_cast<std::size_t>(end - p));
    std::size_t n = 0;
    // Eight bytes at a time while none is below 0Eh (only those can act).
    for (std::uint64_t w; n + 8 <= most; n += 8) {
      std::memcpy(&w, p + n, sizeof w);
      if (((w - 0x0E0E0E0E0E0E0E0EULL) & ~w & 0x8080808080808080ULL) != 0) break;
    }
    // The last few as the eight that end the run, when none of them acts.
    if (n < most && most >= 8 && n + 8 > most) {
      std::uint64_t w;
      std::memcpy(&w, p + most - 8, sizeof w);
      if (((w - 0x0E0E0E0E0E0E0E0EULL) & ~w & 0x8080808080808080ULL) == 0) n = most;
    }
    while (n < most && !acts(p[n])) ++n;
    if (n > 0) {
      std::memcpy(&cell(cx_, cy_), p, n);
      touch(cy_);
      cx_ += static_cast<int>(n);
      row_written_ = true;
      version_ += n;  // as n calls of put() would
      p += n;
    }
    if (p < end) put(*p++);
  }
}

void Screen::put(unsigned char c) {
  switch (c) {
    case BEL:
      ++bells_;
      if (sink_) sink_->bell();
      return;
    case BS:
      if (cx_ > left_) --cx_;
      break;
    case LF: line_feed(); break;
    case CR: cx_ = left_; break;
    default:
      cell(cx_, cy_) = c;
      touch(cy_);
      row_written_ = true;
      if (cx_ < right_) {
        ++cx_;
      } else {
        cx_ = left_;
        line_feed();
      }
  }
  ++version_;
}

void Screen::end_line() {
  cx_ = left_;
  line_feed();
  ++version_;
}

void Screen::finish_line() { leave_row(); }

void Screen::line_feed() {
  if (sink_) sink_->line_done(*this, cy_);
  row_written_ = false;
  if (cy_ < bottom_)
    ++cy_;
  else
    scroll_up();
}

void Screen::scroll_up() {
  const std::size_t width = static_cast<std::size_t>(right_ - left_ + 1);
  const auto first = static_cast<std::size_t>(top_ - 1), last = static_cast<std::size_t>(bottom_ - 1);
  constexpr int few_columns = 8;
  if (screen_cols - static_cast<int>(width) <= few_columns) {
    // A window (nearly) as wide as the screen: the order of the rows moves,
    // the top row comes back at the bottom, and the few cells beside the
    // window move back down to the rows they belong to, a column at a time
    // (unless every such column holds one byte all down the window).
    bool moved = false;  // cells beside the window moved: every row changed
    const std::uint8_t gone = row_of_[first];
    std::memmove(&row_of_[first], &row_of_[first + 1], last - first);
    row_of_[last] = gone;
    for (int x = 1; x <= screen_cols && !sides_alike_; ++x) {
      if (x == left_) x = right_ + 1;
      if (x > screen_cols) break;
      const auto c = static_cast<std::size_t>(x - 1);
      std::uint8_t below = row_of_[last];
      const unsigned char top_cell = cells_[below][c];  // the old top row's
      for (std::size_t y = last; y > first; --y) {
        const std::uint8_t above = row_of_[y - 1];
        cells_[below][c] = cells_[above][c];
        below = above;
      }
      cells_[below][c] = top_cell;
      moved = true;
    }
    if (moved)
      for (int y = top_; y < bottom_; ++y) touch(y);
  } else {
    for (int y = top_; y < bottom_; ++y) {
      std::memcpy(&cell(left_, y), &cell(left_, y + 1), width);
      touch(y);
    }
  }
  std::memset(&cell(left_, bottom_), ' ', width);
  touch(bottom_);
  ++scrolls_;
}

unsigned char Screen::at(int x, int y) const {
  if (x < 1 || y < 1 || x > screen_cols || y > screen_rows) return ' ';
  return cells_[row_of_[static_cast<std::size_t>(y - 1)]][static_cast<std::size_t>(x - 1)];
}

std::string Screen::row(int y) const {
  if (y < 1 || y > screen_rows) return {};
  const auto& r = cells_[row_of_[static_cast<std::size_t>(y - 1)]];
  return std::string(r.begin(), r.end());
}

std::string_view Screen::row_view(int y) const {
  if (y < 1 || y > screen_rows) return {};
  const auto& r = cells_[row_of_[static_cast<std::size_t>(y - 1)]];
  return std::string_view(reinterpret_cast<const char*>(r.data()), r.size());
}

std::string Screen::dump() const {
  std::string out;
  for (int y = 1; y <= screen_rows; ++y) {
    std::string r = row(y);
    r.erase(r.find_last_not_of(' ') + 1);
    if (y > 1) out.push_back('\n');
    out += r;
  }
  return out;
}

}  // namespace console
