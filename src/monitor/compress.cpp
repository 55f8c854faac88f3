/*
 * Compresses a buffer in memory with zlib and decides from an Accept-Encoding value whether a
 * client takes the result. The two jobs share no state. An empty result from the compressor means
 * failure, since even empty input yields a gzip header and trailer.
 */
#include "compress.h"

#include <strings.h>
#include <zlib.h>

namespace monitor {

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Asked after the init, deflateBound knows the settings and gives the largest possible output,
  // so one Z_FINISH call has room to complete. The string is then cut to total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : std::string();
}

namespace {
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool accepts_gzip(std::string_view header) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view item = header.substr(0, comma);
    // The item is cut off before it is examined, so `continue` moves on to the next. In "br,
    // gzip;q=0.5" the first pass skips "br" and the second returns true because of the 5.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view name = trimmed(item.substr(0, semi));
    if (name.size() != 4 || strncasecmp(name.data(), "gzip", 4) != 0) continue;
    if (semi == std::string_view::npos) return true;
    const std::string_view param = trimmed(item.substr(semi + 1));
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return true;
    // q=0, q=0.0, ... refuse it; any other weight takes it.
    const std::string_view q = param.substr(2);
    return q.empty() || q[0] != '0' || q.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

}  // namespace monitor
