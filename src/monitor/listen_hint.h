// Why a listening socket could not be had, with what to do about it.
//
//   listen_failure_text(err, port)  ERR (errno of bind or listen) for PORT
//                       in words, ending with the fix: a port in use names
//                       the programs listening on it where they can be
//                       found, and ":0" to let the system choose; a refused
//                       port under 1024 says to choose one of 1024 or more
//   listening_holders(port)  the programs with a TCP socket listening on
//                       PORT (any address), as "NAME (pid N)": those whose
//                       descriptors this user may look at
#pragma once

#include <string>
#include <vector>

namespace monitor {

std::string listen_failure_text(int err, int port);
std::vector<std::string> listening_holders(int port);

}  // namespace monitor
