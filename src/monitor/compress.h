// compress: gzip for the live page's files, made once per file.
//
//   gzip(bytes)             BYTES as a gzip member (best compression); empty
//                           when zlib fails
//   accepts_gzip(header)    an Accept-Encoding value that takes gzip (listed,
//                           and not with q=0)
#pragma once

#include <string>
#include <string_view>

namespace monitor {

std::string gzip(std::string_view bytes);
bool accepts_gzip(std::string_view header);

}  // namespace monitor
