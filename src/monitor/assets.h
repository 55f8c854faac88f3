// assets: the live page's files, built into the binary from web/.
//
//   find_asset("/app.js")  the file served at that path, or nullptr
#pragma once

#include <string_view>

namespace monitor {

struct Asset {
  std::string_view path;          // "/", "/app.js", ...
  std::string_view content_type;  // "text/html; charset=utf-8", ...
  std::string_view body;
};

const Asset* find_asset(std::string_view path);

}  // namespace monitor
