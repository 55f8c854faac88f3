// Cuts the bytes received from the host into lines.
//
// CR, LF and CR LF all end a line; the line end is not part of the line. An
// empty line (including the LF of a CR LF) yields nothing. A line that grows
// past max_line characters without a line end is dropped whole: everything up
// to the next line end is discarded.
//
//   state       byte          action                        next state
//   collecting  CR / LF       emit buffer if not empty       collecting
//   collecting  other, room   append                         collecting
//   collecting  other, full   clear buffer                   discarding
//   discarding  CR / LF       -                              collecting
//   discarding  other         -                              discarding
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class LineAssembler {
 public:
  static constexpr std::size_t max_line = 255;

  // Feeds received BYTES; every completed line is appended to LINES, and
  // with ENDS the byte that ended it (CR or LF) to ENDS.
  void feed(std::string_view bytes, std::vector<std::string>& lines, std::vector<char>* ends = nullptr);

 private:
  std::string buffer_;
  bool discarding_ = false;
};

}  // namespace sim
