/*
 * Builds and queues libmicrohttpd responses and reads headers and arguments from a request. The
 * response helpers pass ownership along: one that fails destroys the response and returns null,
 * with_header lets null through, and queue turns it into MHD_NO, so calls can be chained without
 * checks in between.
 */
#include "http_parts.h"

#include <strings.h>

#include <algorithm>
#include <string>

namespace monitor::detail {

namespace {

// Under this policy a browser loads a page's parts from this server alone and does not run inline
// scripts or styles.
const char* const security_policy = "default-src 'self'";
const char* const text_plain = "text/plain; charset=utf-8";

// Called once per header. For Host the last value stays; for Content-Length the first stays and
// later ones are compared with it as text, so "10" and "010" differ. Returning MHD_YES keeps the
// walk going.
MHD_Result scan_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                       std::size_t value_size) {
  auto& s = *static_cast<HeaderScan*>(cls);
  ++s.count;
  const std::string_view v = value ? std::string_view(value, value_size) : std::string_view();
  if (key_size == 4 && strncasecmp(key, "host", 4) == 0) {
    ++s.hosts;
    s.host = v;
  } else if (key_size == 14 && strncasecmp(key, "content-length", 14) == 0) {
    if (s.lengths++ == 0)
      s.length = v;
    else if (v != s.length)
      s.lengths_differ = true;
  }
  return MHD_YES;
}

}  // namespace

namespace {
// Per thread and not owned: a list set on one thread is not seen by another, and it must stay
// alive while that thread builds responses.
thread_local const std::vector<std::pair<std::string, std::string>>* config_headers = nullptr;
}  // namespace

void set_config_headers(const std::vector<std::pair<std::string, std::string>>* headers) {
  config_headers = headers;
}

// On false some headers may already be set; the response still belongs to the caller, who destroys
// it.
bool add_common_headers(MHD_Response* r) {
  if (MHD_add_response_header(r, "Content-Security-Policy", security_policy) != MHD_YES ||
      MHD_add_response_header(r, "X-Content-Type-Options", "nosniff") != MHD_YES ||
      MHD_add_response_header(r, "Cache-Control", "no-store") != MHD_YES)
    return false;
  if (config_headers)
    for (const auto& [name, value] : *config_headers)
      if (MHD_add_response_header(r, name.c_str(), value.c_str()) != MHD_YES) return false;
  return true;
}

MHD_Response* with_header(MHD_Response* r, const char* name, const char* value) {
  if (r && MHD_add_response_header(r, name, value) != MHD_YES) {
    MHD_destroy_response(r);
    return nullptr;
  }
  return r;
}

// The library copies the body at once, so the view may end after the call. The cast merely
// satisfies the signature. A null TYPE leaves Content-Type out.
MHD_Response* copied(std::string_view body, const char* type) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return nullptr;
  if (!add_common_headers(r)) {
    MHD_destroy_response(r);
    return nullptr;
  }
  return type ? with_header(r, "Content-Type", type) : r;
}

MHD_Response* streamed(MHD_ContentReaderCallback read, void* body, MHD_ContentReaderFreeCallback free,
                       const char* type) {
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, read, body, free);
  if (!r) {
    // No response exists yet to own BODY, so it is freed by hand. From here on destroying the
    // response does that, and BODY is used up whatever the outcome.
    free(body);
    return nullptr;
  }
  if (!add_common_headers(r)) {
    MHD_destroy_response(r);  // frees BODY
    return nullptr;
  }
  return with_header(r, "Content-Type", type);
}

MHD_Result queue(MHD_Connection* c, unsigned status, MHD_Response* r) {
  if (!r) return MHD_NO;
  const MHD_Result ok = MHD_queue_response(c, status, r);
  // Queueing takes the library's own reference; this drops ours, whether queueing worked or not.
  MHD_destroy_response(r);
  return ok;
}

MHD_Result refuse(MHD_Connection* c, unsigned status, std::string_view text, bool close, const char* header,
                  const char* value) {
  MHD_Response* r = copied(text, text_plain);
  if (close) r = with_header(r, "Connection", "close");
  if (header) r = with_header(r, header, value);
  return queue(c, status, r);
}

std::string_view header_or_empty(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  // A string_view must not be built from a null pointer, so an absent header becomes the empty
  // text and cannot be told from an empty one.
  return v ? v : "";
}

std::optional<std::string_view> seconds_argument(MHD_Connection* c) {
  const char* v = nullptr;
  std::size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, "seconds", 7, &v, &size) != MHD_YES)
    return std::nullopt;
  return v ? std::string_view(v, size) : std::string_view();
}

HeaderScan scan_headers(MHD_Connection* c) {
  HeaderScan scan;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, &scan_header, &scan);
  return scan;
}

// Counts separators, not names: "/x?a=1&b=2" gives 2, "/x?" gives 0, and "a&&b" after the question
// mark counts as 3.
std::size_t query_parameters(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos || q + 1 == target.size()) return 0;
  return 1 + static_cast<std::size_t>(
                 std::count(target.begin() + static_cast<std::ptrdiff_t>(q) + 1, target.end(), '&'));
}

// Decodes in place, which works because the text never grows: "a%20b" becomes "a b" with length 3.
// An incomplete or non-hex escape stays as it is, and so does '+'. NUL is set but never cleared,
// so the caller starts it at false; after "%00" the returned length, not the terminator, tells
// where the text ends.
std::size_t unescape(char* text, bool& nul) {
  auto hex = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  char* out = text;
  for (const char* in = text; *in;) {
    // Testing in[1] before in[2] keeps a '%' at the very end from being read past the terminator.
    if (in[0] == '%' && in[1] && in[2] && hex(in[1]) >= 0 && hex(in[2]) >= 0) {
      const char decoded = static_cast<char>(hex(in[1]) * 16 + hex(in[2]));
      nul = nul || decoded == '\0';
      *out++ = decoded;
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<std::size_t>(out - text);
}

}  // namespace monitor::detail
