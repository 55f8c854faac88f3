// Text from a file a user names (a config, a frame log to replay), and that
// text as a message shows it.
//
//   read_text_file(path, max_bytes)  the file's bytes, read in pieces, or
//                                    why not: a FIFO, a device (/dev/zero),
//                                    a socket or a folder is refused before
//                                    a byte is read, never waited on; a file
//                                    over MAX_BYTES (as it stands, or grown
//                                    while read) is refused with no more than
//                                    MAX_BYTES + 1 of it read
//   shown(bytes)                     BYTES for a message: printable ASCII as
//                                    it is, a backslash doubled, any other
//                                    byte as \xHH, so no escape sequence,
//                                    control or binary byte from a file
//                                    reaches a terminal or cuts the message
//   size_text(bytes)                 "64 KiB", "128 MiB", "100 bytes"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TextFile {
  bool ok = false;
  bool too_big = false;  // over the limit (error says so)
  std::string text;
  std::string error;  // "No such file or directory", "a FIFO, not a regular file", "over 64 KiB"
};

TextFile read_text_file(const std::string& path, std::size_t max_bytes);
std::string shown(std::string_view bytes);
std::string size_text(std::size_t bytes);
