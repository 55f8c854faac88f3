// host_check: which Host headers a server on loopback answers.
//
//   loopback_address(host)  "localhost", 127.0.0.0/8 or ::1 (as "[::1]" too)
//   host_form_ok(header)    the Host header is a name (letters, digits, '-',
//                           '.', '_') or a bracketed IPv6 address, with an
//                           optional port (":digits", at most 65535); or
//                           empty. Anything else
//                           ("[::1]evil", a blank, a NUL) is a bad request
//   host_allowed(header)    of the right form, and names a loopback address or
//                           name (port or not, any letter case; *.localhost
//                           included: browsers keep those names on this
//                           host). A page elsewhere whose own name was made
//                           to resolve to 127.0.0.1 sends that name and is
//                           refused: no DNS rebinding.
//   host_refusal(hosts, host, http_1_1, loopback)
//                           what a request's Host headers get before anything
//                           else is looked at: HOSTS of them, HOST the last
//                           one's value (empty with none). Status 0: go on;
//                           400 for more than one, none in HTTP/1.1 or a bad
//                           form; 403 for a name not allowed on a LOOPBACK
//                           server
#pragma once

#include <cstddef>
#include <string_view>

namespace monitor {

bool loopback_address(std::string_view host);
bool host_form_ok(std::string_view header);
bool host_allowed(std::string_view header);

struct HostRefusal {
  unsigned status = 0;
  std::string_view text;  // the answer's body
};
HostRefusal host_refusal(std::size_t hosts, std::string_view host, bool http_1_1, bool loopback);

}  // namespace monitor
