/*
 * Splits a byte stream into lines; the buffer and the discard flag last between calls, so a line
 * may arrive in pieces.
 */
#include "line_assembler.h"

namespace sim {

void LineAssembler::feed(std::string_view bytes, std::vector<std::string>& lines, std::vector<char>* ends) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!discarding_ && !buffer_.empty()) {
        lines.push_back(buffer_);
        if (ends) ends->push_back(c);
      }
      buffer_.clear();
      discarding_ = false;
    } else if (discarding_) {
      // dropped until the line end
    } else if (buffer_.size() < max_line) {
      buffer_.push_back(c);
    } else {
      // Character 256 without a line end drops the line.
      buffer_.clear();
      discarding_ = true;
    }
  }
}

}  // namespace sim
