// Entry point: the command line, the COM1 device, the record file and the
// listening socket, and the exit paths around DEMO. Everything that can fail
// is opened before anything is drawn or sent, so a missing or busy port, a
// refused record file or a port in use is one line on stderr and exit 1.
// Ctrl-C, SIGTERM and SIGHUP end the run at once: the port is closed as
// CLOSESER does, the tty's settings and the terminal are restored, and the
// exit status is 128 + the signal number.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "board.h"
#include "console.h"
#include "demo.h"
#include "events.h"
#include "options.h"
#include "readings.h"
#include "recorder.h"
#include "ser.h"
#include "server.h"
#include "tty_line.h"

namespace {

// Slots of the receive ring below which a throttled receiver waits for the
// program rather than take a few bytes at a time.
constexpr int THROTTLEROOM = 64;

// The receiver's budget (pc::set_receive_budget): while the program reads
// lines (every phase but the prompt) and a whole line waits, it may take no
// more than the ring has room for, so a burst stays in the kernel instead of
// overflowing the ring. Without a whole line waiting there is no limit: the
// program has nothing to read that would make room, and a line end must
// always be able to arrive. At the prompt nobody reads: what comes then is
// kept only as far as the ring keeps it.
std::size_t RECEIVEBUDGET() {
  if (!SEROPEN || INLINCNT == 0 || readings::current_phase() == readings::Phase::prompt)
    return SIZE_MAX;
  const int ROOM = (SERINBUF.OUT.load() - SERINBUF.INN.load() - 1) & BUFTOP;
  return ROOM < THROTTLEROOM ? 0 : static_cast<std::size_t>(ROOM);
}

void print_help() {
  std::printf(
      "tambrixole-demo %s: host program for the TAMBRIXOLE instrument.\n"
      "\n"
      "Makes contact with the instrument on COM1 (9600 baud, 8N1), switches it to\n"
      "data mode, shows its self-tests and setup record, and after a key press\n"
      "shows one row per reading (channel, kelvin, hertz) until ESC.\n"
      "\n"
      "%s\n"
      "\n"
      "Options:\n"
      "  -d, --device PATH      COM1's serial device (overrides TAMBRIXOLE_COM1)\n"
      "  --record FILE          append every reading to the CSV file FILE; strftime\n"
      "                         conversions (%%Y%%m%%d) start a new file when the\n"
      "                         name changes\n"
      "  --listen [ADDR:]PORT   serve /metrics and a live page over HTTP\n"
      "                         (ADDR defaults to 127.0.0.1)\n"
      "  -h, --help             this text\n"
      "  -V, --version          the version\n"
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
      "Exit status:\n"
      "  0      normal end\n"
      "  1      could not start: the device, the record file or the listening port\n"
      "  2      bad command line\n"
      "  3      readings lost: rows that did not reach the record file\n"
      "  128+N  ended by signal N\n",
      TAMBRIXOLE_VERSION, USAGE);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (!options.ok) {
    std::fprintf(stderr, "tambrixole-demo: %s; %s\n", options.error.c_str(), USAGE);
    return 2;
  }
  if (options.help) {
    print_help();
    return 0;
  }
  if (options.version) {
    std::printf("tambrixole-demo %s\n", TAMBRIXOLE_VERSION);
    return 0;
  }

  pc::install_signal_handlers();
  const std::string device = options.device ? *options.device : pc::com_device(COMMPORT);
  std::unique_ptr<pc::TtyLine> line;
  try {
    line = pc::TtyLine::open(device, COMMPORT);
  } catch (const pc::LineError& e) {
    std::fprintf(stderr, "tambrixole-demo: %s (set TAMBRIXOLE_COM1 to the instrument's serial device)\n",
                 e.what());
    return 1;
  }

  std::unique_ptr<record::Recorder> recorder;
  if (options.record) {
    try {
      recorder = record::Recorder::open(*options.record);
    } catch (const record::OpenError& e) {
      std::fprintf(stderr, "tambrixole-demo: %s\n", e.what());
      return 1;
    }
  }
  std::unique_ptr<monitor::Server> server;
  if (options.listen) {
    try {
      server = monitor::Server::start(options.listen->host, options.listen->port);
    } catch (const monitor::ListenError& e) {
      std::fprintf(stderr, "tambrixole-demo: %s\n", e.what());
      return 1;
    }
    std::fprintf(stderr, "tambrixole-demo: listening on http://%s/\n", server->bound().c_str());
  }

  readings::set_dropped_probe([] { return SERDROPPED.load(std::memory_order_relaxed); });

  // Exit actions run in reverse order of registration: the serial line is
  // given back first, then the terminal, then the record file is flushed
  // (bounded), and last its summary goes to stderr, below the shell's prompt
  // line rather than into the alternate screen.
  static int g_record_status = 0;
  record::Recorder* rec = recorder.get();
  if (rec) {
    readings::add_sink(rec);
    readings::set_recorder_probe([rec] { return rec->counters(); });
    pc::at_exit([rec] {
      const record::Summary s = rec->finish(std::chrono::seconds(3));
      std::fprintf(stderr, "tambrixole-demo: %s\n", record::summary_line(s).c_str());
      if (s.rows_lost > 0 || !s.finished) g_record_status = 3;
    });
  }

  // A whole line waiting is work for the main program: a key check does not
  // sleep then, and only then do received bytes wake it.
  static constexpr auto LINEWAITING = [] { return INLINCNT > 0; };
  console::install_default();
  console::set_idle_probe(LINEWAITING);
  pc::set_wake_filter(LINEWAITING);
  pc::set_receive_budget(RECEIVEBUDGET);
  pc::TtyLine* raw = line.get();
  pc::board().attach_line(COMMPORT, raw);
  pc::at_exit([raw] {
    pc::board().detach_line(COMMPORT, raw);
    raw->release();
  });
  pc::on_signal([](int) {
    readings::note_phase(readings::Phase::signal);
    CLOSESER(COMMPORT);
  });

  DEMO();

  pc::run_exit_actions();
  // _exit: the HTTP and recorder threads may still be running.
  pc::exit_now(g_record_status);
}
