// The whole tambrixole-sim program behind main(): options, port, link, log,
// the command under "--", the event loop, and the exit status.
#pragma once

#include <string>
#include <vector>

namespace sim {

// ARGS are the arguments after the program name. Returns the exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace sim
