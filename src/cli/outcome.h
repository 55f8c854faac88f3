// How a run ended, as the exit status and the lines on stderr say it.
//
//   exit_status(o)      the first that applies: 128 + signal, 6 stop
//                       abandoned, 5 no answer, 4 self-test failed, 3 output
//                       lost (record file or standard output), 0
//   ending_text(o, s)   "instrument halted", "self-test failed: RAM",
//                       "ended by signal 15, instrument not told to stop", ...
//   summary_line(o, s)  one line for stderr (or the journal) at the end:
//                       serial number, readings shown, lines rejected,
//                       commands repeated, how it ended; with --record the
//                       file (its rows are the recorder's line), with
//                       --listen the URL served
//   command_text(p)     a command payload for a message: "?", "<ESC>D"
//   failed_tests(t)     "RAM", "ROM and DATA", ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readings.h"

struct Outcome {
  readings::Phase end = readings::Phase::halted;  // the phase the run ended in
  bool acquired = false;                          // "G" was accepted: the instrument was streaming
  int signal = 0;                                 // ended by this signal (0: none)
  bool stopped_by_signal = false;                 // without a keyboard: a signal asked for the stop
  std::string no_answer;                          // for Phase::no_answer: what went unanswered
  bool output_lost = false;                       // rows or lines that did not reach their file
  std::string unanswered;                         // the payload of the command that went unanswered
  std::string device;                             // COM1's device
  // Beside the screen, for the summary.
  std::string record_file;  // --record as given; empty: none
  std::uint64_t rows_recorded = 0, rows_lost = 0;
  std::string listen_url;  // --listen: the URL served; empty: none
};

int exit_status(const Outcome& o);
std::string ending_text(const Outcome& o, const readings::State& s);
std::string summary_line(const Outcome& o, const readings::State& s);
std::string command_text(std::string_view payload);
std::string failed_tests(const readings::SelfTest& t);
