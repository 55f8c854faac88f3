// Command-line words from a fuzz input: the bytes between NUL bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> words_of(std::string_view rest) {
  std::vector<std::string> words;
  if (rest.empty()) return words;
  std::size_t from = 0;
  while (from <= rest.size()) {
    std::size_t to = rest.find('\0', from);
    if (to == std::string_view::npos) to = rest.size();
    words.emplace_back(rest.substr(from, to - from));
    from = to + 1;
  }
  return words;
}
