// Entry point: the command line, the COM1 device and the exit paths around
// DEMO. The device is opened before anything is drawn, so a missing or busy
// port is one line on stderr and exit code 1. Ctrl-C, SIGTERM and SIGHUP end
// the run at once: the port is closed as CLOSESER does, the tty's settings and
// the terminal are restored, and the exit status is 128 + the signal number.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "console.h"
#include "demo.h"
#include "events.h"
#include "ser.h"
#include "tty_line.h"

namespace {

constexpr const char* kUsage = "usage: tambrixole-demo [--help | --version]";

void print_help() {
  std::printf(
      "tambrixole-demo %s: host program for the TAMBRIXOLE instrument.\n"
      "\n"
      "Makes contact with the instrument on COM1 (9600 baud, 8N1), switches it to\n"
      "data mode, shows its self-tests and setup record, and after a key press\n"
      "shows one row per reading (channel, kelvin, hertz) until ESC.\n"
      "\n"
      "Keys:\n"
      "  any key   at the prompt: start acquisition\n"
      "  ESC       stop: the instrument is told to stop, the port is released\n"
      "  Ctrl-C    end at once (the instrument is not told to stop)\n"
      "\n"
      "Environment:\n"
      "  TAMBRIXOLE_COM1   serial device for COM1 (default /dev/ttyS0)\n"
      "  TAMBRIXOLE_COM2   serial device for COM2 (default /dev/ttyS1)\n"
      "\n"
      "Exit status: 0 normal end, 1 device cannot be opened, 2 bad arguments,\n"
      "128+N ended by signal N.\n",
      TAMBRIXOLE_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      print_help();
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("tambrixole-demo %s\n", TAMBRIXOLE_VERSION);
      return 0;
    }
    if (argc > 2)
      std::fprintf(stderr, "tambrixole-demo: too many arguments; %s\n", kUsage);
    else
      std::fprintf(stderr, "tambrixole-demo: unknown argument '%s'; %s\n", argv[1], kUsage);
    return 2;
  }

  pc::install_signal_handlers();
  const std::string device = pc::com_device(COMMPORT);
  std::unique_ptr<pc::TtyLine> line;
  try {
    line = pc::TtyLine::open(device, COMMPORT);
  } catch (const pc::LineError& e) {
    std::fprintf(stderr, "tambrixole-demo: %s (set TAMBRIXOLE_COM1 to the instrument's serial device)\n",
                 e.what());
    return 1;
  }

  // Exit actions run in reverse order: the serial line is given back first,
  // then the console.
  // A whole line waiting is work for the main program: a key check does not
  // sleep then, and only then do received bytes wake it.
  static constexpr auto LINEWAITING = [] { return INLINCNT > 0; };
  console::install_default();
  console::set_idle_probe(LINEWAITING);
  pc::set_wake_filter(LINEWAITING);
  pc::TtyLine* raw = line.get();
  pc::board().attach_line(COMMPORT, raw);
  pc::at_exit([raw] {
    pc::board().detach_line(COMMPORT, raw);
    raw->release();
  });
  pc::on_signal([](int) { CLOSESER(COMMPORT); });

  DEMO();

  pc::run_exit_actions();
  line.reset();
  return 0;
}
