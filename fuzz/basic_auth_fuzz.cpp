// The Authorization header as the password gate reads it, through
// parse_basic (no bcrypt: the gate's checks are not run here).
//
// Input: one byte, then the rest. Bit 0 clear: the rest is the header, any
// bytes. Bit 0 set: the rest is a name and a password, cut at the first
// 0xFF byte, made into a header with the scheme's letters in the case bits
// 1-5 give and 1 + (bits 6-7) spaces after it.
//
// Oracles:
// - a header taken is at most auth_limits::header bytes; its name holds no
//   colon, its text no NUL; name, ':' and password are the whole text, and
//   "Basic " with that text's base64 (the target's own encoder) gives the
//   same name and password again;
// - a header made from a name and a password, neither with a NUL, is taken
//   exactly when it fits the bound, with that name and password (a colon
//   in the name: the name up to it, the rest the password's); any other is
//   refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "auth.h"
#include "check.h"

namespace {

std::string base64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16 | static_cast<std::uint8_t>(in[i + 1]) << 8 |
                            static_cast<std::uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[v >> s & 63];
  }
  if (in.size() - i == 1) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    const std::uint32_t v = static_cast<std::uint8_t>(in[i]) << 16 | static_cast<std::uint8_t>(in[i + 1]) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

void taken_holds(std::string_view header, const monitor::BasicCredential& c) {
  if (header.size() > monitor::auth_limits::header) fuzz_finding("a header past the bound is taken", header);
  const std::string_view text(c.text.data(), c.text.size() - 1);
  if (c.text.data()[c.text.size() - 1] != '\0') fuzz_finding("the decoded text has no NUL after it");
  if (c.name().find(':') != std::string_view::npos) fuzz_finding("the name holds a colon", c.name());
  if (text.find('\0') != std::string_view::npos) fuzz_finding("the text holds a NUL", text);
  if (std::string(c.name()) + ":" + std::string(c.password()) != text)
    fuzz_finding("name and password are not the text", std::string(c.name()) + ":" + std::string(c.password()),
                 text);
  const std::string again = "Basic " + base64(text);
  if (again.size() > monitor::auth_limits::header) return;
  const auto back = monitor::parse_basic(again);
  if (!back || back->name() != c.name() || back->password() != c.password())
    fuzz_finding("the credential written again does not read back", again);
}

void made(std::string_view name, std::string_view password, std::uint8_t how) {
  std::string scheme = "basic";
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (how >> (i + 1) & 1) scheme[i] = static_cast<char>(scheme[i] - 'a' + 'A');
  std::string text = std::string(name) + ":" + std::string(password);
  const std::string header = scheme + std::string(1 + (how >> 6), ' ') + base64(text);
  const bool want = text.find('\0') == std::string::npos && header.size() <= monitor::auth_limits::header;
  // A colon in the name ends the name there: the rest is the password's.
  const std::size_t colon = text.find(':');
  name = std::string_view(text).substr(0, colon);
  password = std::string_view(text).substr(colon + 1);
  const auto got = monitor::parse_basic(header);
  if (got.has_value() != want) fuzz_finding(want ? "a good header is refused" : "a bad header is taken", header);
  if (!got) return;
  taken_holds(header, *got);
  if (got->name() != name || got->password() != password)
    fuzz_finding("another credential than the one written",
                 std::string(got->name()) + ":" + std::string(got->password()), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const std::string_view rest = as_text(data + 1, size - 1);
  if (!(how & 1)) {
    if (const auto c = monitor::parse_basic(rest)) taken_holds(rest, *c);
    return 0;
  }
  const std::size_t cut = rest.find('\xff');
  made(rest.substr(0, cut), cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1), how);
  return 0;
}
