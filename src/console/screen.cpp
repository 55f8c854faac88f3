#include "screen.h"

#include <cstring>

namespace console {

namespace {
constexpr unsigned char BEL = 0x07, BS = 0x08, LF = 0x0A, CR = 0x0D;
}

Screen::Screen() {
  for (auto& r : cells_) r.fill(' ');
}

void Screen::leave_row() {
  if (row_written_ && sink_) sink_->line_done(*this, cy_);
  row_written_ = false;
}

void Screen::clear_window() {
  leave_row();
  for (int y = top_; y <= bottom_; ++y)
    for (int x = left_; x <= right_; ++x) cell(x, y) = ' ';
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
  for (char ch : bytes) put(static_cast<unsigned char>(ch));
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
    case LF:
      line_feed();
      break;
    case CR:
      cx_ = left_;
      break;
    default:
      cell(cx_, cy_) = c;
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
  for (int y = top_; y < bottom_; ++y) std::memcpy(&cell(left_, y), &cell(left_, y + 1), width);
  std::memset(&cell(left_, bottom_), ' ', width);
  ++scrolls_;
}

unsigned char Screen::at(int x, int y) const {
  if (x < 1 || y < 1 || x > screen_cols || y > screen_rows) return ' ';
  return cells_[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)];
}

std::string Screen::row(int y) const {
  if (y < 1 || y > screen_rows) return {};
  const auto& r = cells_[static_cast<std::size_t>(y - 1)];
  return std::string(r.begin(), r.end());
}

std::string_view Screen::row_view(int y) const {
  if (y < 1 || y > screen_rows) return {};
  const auto& r = cells_[static_cast<std::size_t>(y - 1)];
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
