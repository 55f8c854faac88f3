/*
 * Decides from a request's Host headers whether it may go on. host_refusal checks their number,
 * then the form, then, on a loopback server, whether the name is a local one. The later checks
 * build on the earlier: host_allowed tests the form before host_name cuts off the port and lowers
 * the case, and loopback_address expects that lowered name.
 */
#include "host_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace monitor {

namespace {

// The name in a Host header, without its port, in lower case:
// "127.0.0.1:9750" -> "127.0.0.1", "[::1]:9750" -> "[::1]".
std::string host_name(std::string_view header) {
  std::string_view name = header;
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  std::string out(name);
  // Lowers ASCII letters by hand, so the result does not depend on the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

bool loopback_address(std::string_view host) {
  if (host == "localhost") return true;
  // inet_pton reads up to a NUL: "::1\0junk" would pass as ::1.
  if (host.find('\0') != std::string_view::npos) return false;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool host_form_ok(std::string_view header) {
  if (header.find('\0') != std::string_view::npos) return false;
  std::string_view name = header, port;
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    port = name.substr(close + 1);
    const std::string inside(name.substr(1, close - 1));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inside.c_str(), &v6) != 1) return false;
  } else {
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) {
      // The port keeps its colon, so that "name:" with no digits can be told from a name without a
      // port and refused.
      port = name.substr(colon);
      name = name.substr(0, colon);
    }
    if (name.size() > 253) return false;
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
      if (!ok) return false;
    }
    // An empty header is of the right form, but ":9750" without a name is not.
    if (name.empty() && !port.empty()) return false;
  }
  if (port.empty()) return true;
  // A colon and at most five digits: std::stoul then has digits to read and cannot overflow, and
  // 70000 falls to the last comparison.
  if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
  if (port.substr(1).find_first_not_of("0123456789") != std::string_view::npos) return false;
  return std::stoul(std::string(port.substr(1))) <= 65535;
}

bool host_allowed(std::string_view header) {
  if (!host_form_ok(header)) return false;
  const std::string name = host_name(header);
  // ".localhost" has 10 characters, so something must stand before the dot.
  if (name.size() > 10 && name.ends_with(".localhost")) return true;
  return loopback_address(name);
}

HostRefusal host_refusal(std::size_t hosts, std::string_view host, bool http_1_1, bool loopback) {
  if (hosts > 1) return {400, "bad request: more than one Host\n"};
  if (hosts == 0 && http_1_1) return {400, "bad request: no Host\n"};
  if (!host_form_ok(host)) return {400, "bad request: Host\n"};
  // An empty host, including none in HTTP/1.0, passes the form check but names no loopback
  // address, so a loopback server answers 403.
  if (loopback && !host_allowed(host)) return {403, "refused: not a loopback Host\n"};
  return {};
}

}  // namespace monitor
