// Reading the simulator's --log, a frame log (log_format.h) from the
// instrument's side: "host" lines came from the program, "instr" lines went
// to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace systest {

struct Frame {
  double seconds = 0;     // since the simulator started
  bool received = false;  // from the host; else from the instrument
  std::string text;       // the frame's bytes, line end apart, as shown()
                          // (text_file.h) shows them: a backslash doubled,
                          // bytes outside 20h..7Eh as \xHH
};

// The complete lines of a log (a line still being written is left out).
std::vector<Frame> parse_log(const std::string& log);

// The frames received from the host, in order.
std::vector<std::string> received_frames(const std::vector<Frame>& frames);

// The times at which the host sent FRAME.
std::vector<double> times_received(const std::vector<Frame>& frames, const std::string& text);

// For a data line sent by the instrument ("D 03   4.18 2048.500" + check
// digits) the row the program must show for it (" 3:     4.18 K     2048.500 Hz");
// nullopt for any other frame.
std::optional<std::string> expected_row(const Frame& f);

// The rows for all data lines sent, in order.
std::vector<std::string> expected_rows(const std::vector<Frame>& frames);

// The rows as the program shows them: "nn:   tttttt K   ffffffffff Hz".
bool is_data_row(const std::string& row);

// The channel of a data row.
int row_channel(const std::string& row);

}  // namespace systest
