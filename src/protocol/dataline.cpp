#include "dataline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "crt.h"
#include "format.h"
#include "readings.h"

namespace {
// The row's pieces gathered so that it goes onto the screen in one write;
// a piece that does not fit (only a huge value is that long) sends what is
// gathered and then itself.
class Row {
 public:
  void add(std::string_view text) {
    if (text.size() > sizeof buf_ - len_) {
      send();
      WRITESTR(text);
      return;
    }
    std::memcpy(buf_ + len_, text.data(), text.size());
    len_ += text.size();
  }
  void add_int(long n, int width) {
    const std::size_t size = console::format_int_into(buf_ + len_, sizeof buf_ - len_, n, width);
    if (size == 0) add(console::format_int(n, width));
    len_ += size;
  }
  void add_real(double r, int width, int decimals) {
    const std::size_t size = console::format_real_into(buf_ + len_, sizeof buf_ - len_, r, width, decimals);
    if (size == 0) add(console::format_real(r, width, decimals));
    len_ += size;
  }
  void send() {
    if (len_ > 0) WRITESTR(std::string_view(buf_, len_));
    len_ = 0;
  }

 private:
  char buf_[80];
  std::size_t len_ = 0;
};
// COPY(S, POS, COUNT) without the copy (POS >= 1).
std::string_view field(const SERSTRING& S, int POS, int COUNT) {
  const std::string_view text = S.view();
  return text.substr(std::min(static_cast<std::size_t>(POS - 1), text.size()), static_cast<std::size_t>(COUNT));
}
}  // namespace

void DODATALINE(const SERSTRING& S) {
  // After the port was taken again, until the instrument there is known to
  // be the run's own, its lines are not shown, recorded or served.
  if (readings::hold_data_line()) return;
  int CODE = 0, TCODE = 0, FCODE = 0;
  const auto CHNL = static_cast<std::int16_t>(VALINT(field(S, 3, 2), CODE));
  const double T = VALREAL(field(S, 6, 6), TCODE);
  const double F = VALREAL(field(S, 13, 8), FCODE);
  readings::note_reading(CODE == 0 ? std::optional<int>(CHNL) : std::nullopt,
                         TCODE == 0 ? std::optional<double>(T) : std::nullopt,
                         FCODE == 0 ? std::optional<double>(F) : std::nullopt);
  // As WRITEINT(CHNL, 2), WRITESTR(":   "), WRITEREAL(T, 6, 2), WRITESTR(" K   "),
  // WRITEREAL(F, 10, 3), WRITESTR(" Hz"), in one write.
  Row row;
  row.add_int(CHNL, 2);
  row.add(":   ");
  row.add_real(T, 6, 2);
  row.add(" K   ");
  row.add_real(F, 10, 3);
  row.add(" Hz");
  row.send();
  WRITELN();
}
