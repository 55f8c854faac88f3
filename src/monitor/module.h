// The HTTP monitor as a module of its own, loaded only for --listen: its
// library and what that library pulls in (TLS, compression) then cost a run
// without --listen nothing, not even the memory of being mapped.
//
//   Monitor              what the program holds of a started server: the
//                        address bound, the page's URL (https:// under
//                        TLS), the start's warning (exposure, server.h)
//   monitor_entry        the module's one exported symbol, a C function:
//                        starts the server (as Server::start) or writes the
//                        one-line reason to ERROR and returns nullptr; sets
//                        BAD_CONFIG when the reason is the web config (a
//                        mistake of the user's, exit 2) rather than the port
//   module_dir           (the program's side) the one folder the module is
//                        loaded from, fixed by the build: the build tree's
//                        for the program in the build tree, the install
//                        tree's (PREFIX/lib/tambrixole-demo) for the
//                        installed program
//   monitor_built        false in a program built with
//                        -DTAMBRIXOLE_MONITOR=OFF, which has no module
//   load_monitor(dir, options, error, bad_config)
//                        opens DIR/tambrixole-monitor.so when the folder and
//                        the file belong to root or the program's owner and
//                        are writable by no one else, and starts it; nullptr
//                        and ERROR (the path and why) when it cannot
//
// The module is built without the readings and text libraries: their
// functions come from the executable, which exports them, so there is one
// readings hub in the process.
#pragma once

#include <memory>
#include <string>

#include "start_options.h"

namespace monitor {

class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual std::string bound() const = 0;
  virtual std::string url() const = 0;
  virtual std::string warning() const = 0;
  virtual void stop() = 0;
};

inline constexpr const char* module_file = "tambrixole-monitor.so";
inline constexpr const char* monitor_entry = "tambrixole_monitor_start";
using StartFn = Monitor* (*)(const StartOptions* options, std::string* error, bool* bad_config);

extern const bool monitor_built;
extern const char* const module_dir;

std::unique_ptr<Monitor> load_monitor(const std::string& dir, const StartOptions& options, std::string& error,
                                      bool& bad_config);

}  // namespace monitor
