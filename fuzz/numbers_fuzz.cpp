// Number from text (VALINT, VALREAL), as every field of a data line and of
// the setup record is read, against a reference built from the grammar
// (sertext.h) and the C library's correctly rounded strtod.
//
// Oracles:
// - a text converts exactly when the grammar takes it (and a real fits the
//   real type, its exponent within -63..63); otherwise 0, CODE naming a
//   position inside the text or just past it;
// - an integer is the decimal value, or the hex digits as a 32-bit word,
//   negated as a word; a real is the double nearest its decimal value;
// - a number written and read back is the same number: STRINT's text reads
//   back as the integer, the shortest text of a real as the real.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "check.h"
#include "sertext.h"

namespace {

const std::regex integer_text(R"(^ *([+-]?)([0-9]+|\$[0-9A-Fa-f]+)$)");
const std::regex real_text(R"(^ *([+-]?)([0-9]+(\.[0-9]+)?)([Ee]([+-]?)([0-9]+|\$[0-9A-Fa-f]+))?$)");

// SIGN and DIGITS as the grammar forms an integer; nullopt when it does not fit.
std::optional<std::int64_t> integer_value(const std::string& sign, const std::string& digits) {
  const bool neg = sign == "-";
  if (digits[0] == '$') {
    std::uint32_t word = 0;
    for (std::size_t i = 1; i < digits.size(); ++i)
      word = (word << 4) | static_cast<std::uint32_t>(std::stoi(digits.substr(i, 1), nullptr, 16));
    return static_cast<std::int32_t>(neg ? 0u - word : word);
  }
  std::int64_t v = 0;
  for (const char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return std::nullopt;
  }
  v = neg ? -v : v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return v;
}

void check_code(int code, const std::string& text, const char* what) {
  if (code < 1 || code > static_cast<int>(text.size()) + 1) fuzz_finding(what, text, std::to_string(code));
}

void check_integer(const std::string& text) {
  int code = -1;
  const std::int32_t got = VALINT(text, code);
  std::smatch m;
  std::optional<std::int64_t> want;
  if (std::regex_match(text, m, integer_text)) want = integer_value(m[1], m[2]);
  if (!want) {
    if (code == 0 || got != 0) fuzz_finding("VALINT took a text outside its grammar", text, std::to_string(got));
    check_code(code, text, "VALINT's CODE is outside the text");
    return;
  }
  if (code != 0 || got != *want)
    fuzz_finding("VALINT gave another value", std::to_string(got), std::to_string(*want));
  // Written as the screen writes it, in any width, it reads back.
  for (const int width : {0, 2, 12}) {
    int back_code = -1;
    if (VALINT(STRINT(got, width), back_code) != got || back_code != 0)
      fuzz_finding("STRINT's text does not read back", STRINT(got, width).view());
  }
}

void check_real(const std::string& text) {
  int code = -1;
  const double got = VALREAL(text, code);
  std::smatch m;
  std::optional<double> want;
  if (std::regex_match(text, m, real_text)) {
    std::int64_t e = 0;
    bool ok = true;
    if (m[4].matched) {
      const auto v = integer_value(m[5], m[6]);
      ok = v && *v >= -63 && *v <= 63;
      if (ok) e = *v;
    }
    if (ok) {
      const std::string plain = (m[1] == "-" ? "-" : "") + m[2].str() + "e" + std::to_string(e);
      const double v = std::strtod(plain.c_str(), nullptr);
      if (std::isfinite(v) && std::fabs(v) <= REALMAX) want = v;
    }
  }
  if (!want) {
    if (code == 0 || got != 0) fuzz_finding("VALREAL took a text it must refuse", text, std::to_string(got));
    check_code(code, text, "VALREAL's CODE is outside the text");
    return;
  }
  if (code != 0 || got != *want || std::signbit(got) != std::signbit(*want))
    fuzz_finding("VALREAL gave another value", std::to_string(got), std::to_string(*want));
  // The shortest text of the double, as the recorder and the pages write
  // it, reads back as the same double wherever its exponent is one VALREAL
  // takes (and it has digits on both sides of a point, as the grammar asks).
  char buf[32];
  const std::string shortest(buf, std::to_chars(buf, buf + sizeof buf, got).ptr);
  std::smatch back;
  if (std::regex_match(shortest, back, real_text) && back[4].matched) {
    const auto e = integer_value(back[5], back[6]);
    if (!e || *e < -63 || *e > 63) return;
  } else if (!std::regex_match(shortest, real_text)) {
    return;
  }
  int back_code = -1;
  const double again = VALREAL(shortest, back_code);
  if (back_code != 0 || again != got)
    fuzz_finding("a real does not read back from its shortest text", shortest, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A field is cut from a text of at most 255 characters.
  const std::string text(as_text(data, size).substr(0, SERSTRMAX));
  check_integer(text);
  check_real(text);
  return 0;
}
