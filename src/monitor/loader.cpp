// The program's side of the module: found only beside the executable (or in
// the install tree's lib folder), never through a search path or the
// environment.
#include <dlfcn.h>

#include "module.h"

namespace monitor {

std::unique_ptr<Monitor> load_monitor(const std::string& exe_dir, const std::string& host, int port,
                                      std::string& error) {
  void* handle = nullptr;
  std::string tried;
  for (const std::string& dir : {exe_dir, exe_dir + "/../lib/tambrixole-demo"}) {
    const std::string path = dir + "/" + module_file;
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    tried = ::dlerror();
  }
  if (!handle) {
    error = "cannot load the HTTP monitor: " + tried;
    return nullptr;
  }
  // Never closed: its threads may still run while the process exits.
  const auto start = reinterpret_cast<StartFn>(::dlsym(handle, monitor_entry));
  if (!start) {
    error = std::string("cannot load the HTTP monitor: ") + ::dlerror();
    return nullptr;
  }
  std::unique_ptr<Monitor> started(start(host.c_str(), port, &error));
  return started;
}

}  // namespace monitor
