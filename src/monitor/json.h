// json: the bodies of /api/readings, /api/history and the events.
//
//   reading_json(r)            {"seq":7,"time":1766433600.125,"channel":3,
//                               "temperature_K":4.18,"frequency_Hz":2048.5,
//                               "elapsed_s":1.032}
//                              (a field that did not convert is null; time
//                              in seconds since the Unix epoch; elapsed_s
//                              since the program started, floored to the
//                              millisecond with three decimals, as the
//                              record writes it)
//   readings_json(state, v)    {"version","phase","self_test","setup",
//                               "channels":[{"channel","label","count","last"}],
//                               "started","last_seq","counters"}; self_test
//                              and setup are null until known; started is
//                              when the program started (Unix seconds), the
//                              same for every answer of one run
//   history_json(rs, seconds, setup)
//                              {"seconds":N,"labels":[12 labels],"readings":[...]}
//                              labels: channels 1..12 as the setup record
//                              names them, null before it was read; written
//                              as history_head(seconds, setup),
//                              history_reading(out, r, first) for each
//                              reading, history_tail(), the pieces the server
//                              streams it in
//   history_note_json(out, note)
//                              {"reading":true,"file":3,"files":7,
//                               "skipped_lines":N,"skipped_files":M,
//                               "since":<Unix s or null>}: the coarse
//                              history's state, in /api/readings ("history")
//                              and in the coarse /api/history
//   labels_json(out, setup)    the 12 labels as history_json writes them
// Instrument text as its glyphs in UTF-8, trailing blanks cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "readings.h"

namespace monitor {

void append_json_string(std::string& out, std::string_view utf8);
std::string reading_json(const readings::Reading& r);
std::string readings_json(const readings::State& state, std::string_view version);
std::string history_json(const std::vector<readings::Reading>& rs, int seconds, const readings::Setup* setup);
std::string history_head(int seconds, const readings::Setup* setup);
void history_reading(std::string& out, const readings::Reading& r, bool first);
std::string_view history_tail();
void history_note_json(std::string& out, const readings::HistoryNote& note);
void labels_json(std::string& out, const readings::Setup* setup);

}  // namespace monitor
