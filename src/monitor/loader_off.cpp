// The program built without the HTTP monitor (-DTAMBRIXOLE_MONITOR=OFF).
#include "module.h"

namespace monitor {

const bool monitor_built = false;
const char* const module_dir = "";

std::unique_ptr<Monitor> load_monitor(const std::string&, const StartOptions&, std::string& error,
                                      bool& bad_config) {
  bad_config = false;
  error = "built without the HTTP monitor";
  return nullptr;
}

}  // namespace monitor
