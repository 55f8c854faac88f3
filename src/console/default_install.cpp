// console::install_default: the backend that fits where the program runs.
//
//   stdout a terminal, stdin that terminal  -> terminal backend, its keys
//   stdout a terminal, stdin not one        -> terminal backend, keys as bytes
//   stdout not a terminal                   -> plain lines; keys as bytes, or
//                                              from a terminal on stdin decoded
//                                              as in the terminal backend
//                                              (single keys without echo)
// A terminal of an unknown type, or one that cannot address the cursor
// (TERM=dumb), gets the plain lines as well.
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "console.h"
#include "plain_backend.h"
#include "terminal_backend.h"

namespace console {

Console& install_default() {
  if (detail::has_installed()) return detail::installed();
  const bool in_tty = isatty(STDIN_FILENO) == 1;
  if (isatty(STDOUT_FILENO) == 1) {
    try {
      TerminalOptions options;
      options.out = stdout;
      options.key_fd = STDIN_FILENO;
      options.keys_from_terminal = in_tty;
      return install(std::make_unique<TerminalBackend>(options));
    } catch (const std::runtime_error&) {
      // fall through to plain lines
    }
  }
  std::unique_ptr<TtyKeyMode> key_mode;
  if (in_tty) key_mode = std::make_unique<TtyKeyMode>(STDIN_FILENO);
  return install(std::make_unique<PlainBackend>(stdout, STDIN_FILENO, std::move(key_mode)));
}

}  // namespace console
