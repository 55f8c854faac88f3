// An independent CSV reader (libcsv, strict RFC 4180) for the oracles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records of TEXT, each a list of fields; nullopt when TEXT is not
// well-formed CSV (a stray quote, an unterminated quoted field).
std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text);
