// http_parts: the server's answers and its reading of requests, in
// libmicrohttpd's terms, apart from the server's state (server.cpp).
//
// Answers: each one carries the common headers (Content-Security-Policy,
// X-Content-Type-Options, Cache-Control), in that order, then the web
// config's own (set_config_headers, for the calling thread's answers); an answer any of
// whose headers could not be added (no memory) is never sent: it is
// destroyed and nullptr comes back, and queueing nullptr closes the
// connection instead.
//   add_common_headers(r)    false when one could not be added to R
//   set_config_headers(h)    the headers every answer made on this thread
//                            carries after the common ones (the server's
//                            thread sets its own); H must outlive its use
//   with_header(r, name, value)  R, or nullptr (R destroyed) when NAME:
//                            VALUE could not be added; nullptr stays nullptr
//   copied(body, type)       BODY copied into an answer with the common
//                            headers, and Content-Type TYPE unless nullptr
//   streamed(read, body, free, type)  an answer of unknown length that READ
//                            writes piece by piece from BODY, with the
//                            common headers and Content-Type TYPE; BODY is
//                            FREE'd on every path, nullptr when it failed
//   queue(c, status, r)      R queued on C with STATUS, then released (the
//                            library keeps its own reference); MHD_NO for
//                            nullptr
//   refuse(c, status, text, close, header, value)  a short text/plain
//                            answer, "Connection: close" after it when
//                            CLOSE, and HEADER: VALUE when given
//
// Requests:
//   header_or_empty(c, name)  the value of C's header NAME, empty if none
//   seconds_argument(c)      the "seconds" argument's text (see
//                            request_values.h), nullopt when not given
//   scan_headers(c)          C's headers counted in one pass: the lines,
//                            the Host values, the Content-Length values
//   Request                  a request's own state from its line on
//   query_parameters(target)  the arguments in TARGET: "/a?x=1&y" has two,
//                            "/a?" none; counted before the library stores
//                            them, as too many would take the connection's
//                            memory
//   unescape(text, nul)      %XX decoded in TEXT in place, as the library
//                            itself does (a bad or cut-short escape kept as
//                            it is); the decoded size, NUL set when a NUL
//                            came of it
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monitor::detail {

bool add_common_headers(MHD_Response* r);
void set_config_headers(const std::vector<std::pair<std::string, std::string>>* headers);
MHD_Response* with_header(MHD_Response* r, const char* name, const char* value);
MHD_Response* copied(std::string_view body, const char* type);
MHD_Response* streamed(MHD_ContentReaderCallback read, void* body, MHD_ContentReaderFreeCallback free,
                       const char* type);
MHD_Result queue(MHD_Connection* c, unsigned status, MHD_Response* r);
MHD_Result refuse(MHD_Connection* c, unsigned status, std::string_view text, bool close = false,
                  const char* header = nullptr, const char* value = nullptr);

std::string_view header_or_empty(MHD_Connection* c, const char* name);
std::optional<std::string_view> seconds_argument(MHD_Connection* c);

// (The library cuts a value at a NUL, reporting it and its length up to
// there, and answers a NUL in a name with 400 itself.)
struct HeaderScan {
  std::size_t count = 0;
  std::size_t hosts = 0;
  std::string_view host;    // the last one's value
  std::size_t lengths = 0;  // Content-Length headers
  std::string_view length;  // the first one's value
  bool lengths_differ = false;
};
HeaderScan scan_headers(MHD_Connection* c);

// The body counted so far (it is dropped), whether its headers are in,
// where its target was read, and how far its password check is (access.h).
struct Request {
  std::size_t body = 0;
  bool headers = false;
  const char* target = nullptr;  // as the library read it, up to a NUL
  std::size_t target_size = 0;
  enum Auth : unsigned char { unasked, waiting, passed } auth = unasked;
  std::uintptr_t waiter = 0;  // its handle with the password gate, once it waited
};

std::size_t query_parameters(std::string_view target);
std::size_t unescape(char* text, bool& nul);

}  // namespace monitor::detail
