// The command line of tambrixole-sim, parsed into what the program needs.
// Every mistake is a UsageError with one message for the user (exit 2).
//
//   tambrixole-sim [options]                  serve; print the port's path
//   tambrixole-sim [options] -- COMMAND ...   serve while COMMAND runs
//
// Options take their value as the next argument or after "=".
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"

namespace sim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProgramOptions {
  InstrumentConfig instrument;
  std::string log_path;                           // empty: no log
  std::string link_path;                          // empty: no symlink
  bool renew = false;                             // a new port at the link after each hangup
  std::string replay_path;                        // empty: play the instrument
  double speed = 1;                               // --speed: the replay's pace
  std::vector<std::string> instrument_options;    // given, of those a replay takes none of
  std::array<bool, channel_count> label_given{};  // by --label, --labels-all, --no-labels
  bool profile_time_given = false;
  std::vector<std::string> command;  // after "--"; empty: serve alone
  bool help = false;
  bool version = false;
};

// ARGS are the arguments after the program name.
ProgramOptions parse_options(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

}  // namespace sim
