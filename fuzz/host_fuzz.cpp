// The Host check: a request's Host headers as the server has them from the
// HTTP library (how many, the last one's value), through host_refusal, and
// the value alone through host_form_ok and host_allowed.
//
// Input: one byte (bits 0-1: how many Host headers, bit 2: HTTP/1.1, bit 3:
// the server is on loopback), then the last Host value, any bytes.
//
// Oracles, against a plain grammar of what is taken:
//   host  = "" | name [port] | "[" IPv6address "]" [port]
//   name  = 1*253( ALPHA / DIGIT / "-" / "." / "_" )
//   port  = ":" 1*5DIGIT, a number of at most 65535
//   IPv6address as a URI writes it (RFC 3986, 3.2.2)
// - host_form_ok takes exactly that ("localhost:abc", "[::1]]", "[::1]evil"
//   and any value holding a NUL, as a value cut short at one would, are
//   refused);
// - host_allowed takes what has that form and is "localhost", a name ending
//   in ".localhost" with something before it, a dotted quad 127.x.x.x, or
//   the address ::1 in brackets in any spelling; letters in any case;
// - host_refusal: 400 for more than one Host, for none in HTTP/1.1 and for a
//   bad form; then 403 on a loopback server for a name it does not allow;
//   else 0, and a refusal always has its text.
#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "host_check.h"

namespace {

const std::string h16 = "[0-9A-Fa-f]{1,4}";
const std::string dec_octet = "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])";
const std::string ipv4 = dec_octet + "\\." + dec_octet + "\\." + dec_octet + "\\." + dec_octet;
const std::string ls32 = "(" + h16 + ":" + h16 + "|" + ipv4 + ")";
std::string groups(int lo, int hi) {  // lo..hi of "h16:"
  return "(" + h16 + ":){" + std::to_string(lo) + "," + std::to_string(hi) + "}";
}
std::string head(int n) { return "(" + groups(0, n) + h16 + ")?"; }    // up to n+1 groups before "::"
const std::string ipv6 = "(" + groups(6, 6) + ls32 +                   //
                         "|::" + groups(5, 5) + ls32 +                 //
                         "|" + head(0) + "::" + groups(4, 4) + ls32 +  //
                         "|" + head(1) + "::" + groups(3, 3) + ls32 +  //
                         "|" + head(2) + "::" + groups(2, 2) + ls32 +  //
                         "|" + head(3) + "::" + h16 + ":" + ls32 +     //
                         "|" + head(4) + "::" + ls32 +                 //
                         "|" + head(5) + "::" + h16 +                  //
                         "|" + head(6) + "::)";
const std::string port = "(:[0-9]{1,5})?";
const std::regex host_grammar("([A-Za-z0-9._-]{1,253}" + port + "|\\[" + ipv6 + "\\]" + port + ")?");
const std::regex ipv4_grammar(ipv4);

// The 8 groups of TEXT, which the grammar has taken as an IPv6 address.
std::array<unsigned, 8> ipv6_groups(std::string_view text) {
  auto pieces = [](std::string_view part) {
    std::vector<unsigned> out;
    while (!part.empty()) {
      const auto colon = part.find(':');
      const std::string piece(part.substr(0, colon));
      part = colon == std::string_view::npos ? std::string_view() : part.substr(colon + 1);
      if (piece.find('.') == std::string::npos) {
        out.push_back(static_cast<unsigned>(std::stoul(piece, nullptr, 16)));
        continue;
      }
      unsigned octets[4] = {};
      std::size_t at = 0;
      for (unsigned& o : octets) {
        const auto dot = piece.find('.', at);
        o = static_cast<unsigned>(std::stoul(piece.substr(at, dot - at)));
        at = dot + 1;
      }
      out.push_back(octets[0] << 8 | octets[1]);
      out.push_back(octets[2] << 8 | octets[3]);
    }
    return out;
  };
  const auto gap = text.find("::");
  const auto before = pieces(text.substr(0, gap));
  const auto after = gap == std::string_view::npos ? std::vector<unsigned>{} : pieces(text.substr(gap + 2));
  std::array<unsigned, 8> g{};
  for (std::size_t i = 0; i < before.size(); ++i) g[i] = before[i];
  for (std::size_t i = 0; i < after.size(); ++i) g[8 - after.size() + i] = after[i];
  return g;
}

bool want_form(std::string_view value) {
  if (!std::regex_match(value.begin(), value.end(), host_grammar)) return false;
  // The port is what follows the first colon after the name or the bracket.
  const auto close = value.rfind(']');
  const auto colon = value.find(':', close == std::string_view::npos ? 0 : close);
  return colon == std::string_view::npos || std::stoul(std::string(value.substr(colon + 1))) <= 65535;
}

bool want_allowed(std::string_view value) {
  if (!want_form(value)) return false;
  if (!value.empty() && value.front() == '[') {
    const auto g = ipv6_groups(value.substr(1, value.find(']') - 1));
    return g == std::array<unsigned, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  std::string name(value.substr(0, value.find(':')));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
  return std::regex_match(name, ipv4_grammar) && name.rfind("127.", 0) == 0;
}

unsigned want_status(unsigned hosts, std::string_view value, bool http_1_1, bool loopback) {
  if (hosts > 1 || (hosts == 0 && http_1_1) || !want_form(value)) return 400;
  if (loopback && !want_allowed(value)) return 403;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned hosts = data[0] & 3;
  const bool http_1_1 = data[0] & 4, loopback = data[0] & 8;
  // With no Host header there is no value.
  const std::string_view value = hosts == 0 ? std::string_view() : as_text(data + 1, size - 1);

  const bool form = monitor::host_form_ok(value);
  if (form != want_form(value))
    fuzz_finding(form ? "a Host outside the grammar was taken" : "a Host of the grammar was refused", value);
  const bool allowed = monitor::host_allowed(value);
  if (allowed != want_allowed(value))
    fuzz_finding(allowed ? "a Host that is not a loopback name was allowed" : "a loopback Host was refused",
                 value);
  if (allowed && value.find('\0') != std::string_view::npos)
    fuzz_finding("a Host holding a NUL was allowed", value);

  const monitor::HostRefusal r = monitor::host_refusal(hosts, value, http_1_1, loopback);
  const unsigned want = want_status(hosts, value, http_1_1, loopback);
  if (r.status != want)
    fuzz_finding("another answer to the Host headers", std::to_string(r.status), std::to_string(want));
  if ((r.status == 0) != r.text.empty())
    fuzz_finding("a refusal without its text, or a text without a refusal", r.text);
  return 0;
}
