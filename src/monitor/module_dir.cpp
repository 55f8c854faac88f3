// Where this program looks for its monitor module: one folder, set by the
// build (TAMBRIXOLE_MODULE_DIR), different for the program in the build tree
// and the installed one.
#include "module.h"

namespace monitor {

const bool monitor_built = true;
const char* const module_dir = TAMBRIXOLE_MODULE_DIR;

}  // namespace monitor
