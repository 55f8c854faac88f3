// One run of the real program in its own tmux server. A script in a scratch
// directory runs the program (under the simulator, or alone with a device of
// the test's choosing), records its pid and exit status in files, and keeps
// the pane open afterwards so that the screen the shell gets back can be read:
//
//   trap : INT QUIT            the shell outlives Ctrl-C and Ctrl-\ to record the status
//   echo SHELL-BEFORE          on the normal screen, to be seen again at exit
//   [tambrixole-sim OPTIONS --log sim.log --] sh -c 'echo $$ > demo.pid;
//       exec tambrixole-demo ARGS [<stdin] [>stdout] [2>stderr]'
//   echo $? > exit             (written whole: through a rename)
//   echo SHELL-AFTER
//   exec cat > /dev/null       the pane stays open
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "sim_log.h"
#include "tmux_session.h"

namespace systest {

inline const std::string shell_before_mark = "SHELL-BEFORE";
inline const std::string shell_after_mark = "SHELL-AFTER";

// How to run the program; built with the setters, e.g.
// RunConfig().sim({"--rate", "50"}) or RunConfig().alone(path).errors_to_file().
struct RunConfig {
  // Under the simulator with these options (the default: no options).
  RunConfig& sim(std::vector<std::string> options) {
    sim_args = std::move(options);
    return *this;
  }
  // Without the simulator, TAMBRIXOLE_COM1 naming DEVICE.
  RunConfig& alone(std::string device) {
    with_sim = false;
    com1 = std::move(device);
    return *this;
  }
  // The log of the simulator serving alone, for frames() and received().
  RunConfig& sim_log(std::string path) {
    log_path = std::move(path);
    return *this;
  }
  RunConfig& args(std::vector<std::string> words) {
    demo_args = std::move(words);
    return *this;
  }
  // Standard input from PATH instead of the terminal.
  RunConfig& input(std::string path) {
    stdin_path = std::move(path);
    return *this;
  }
  // Standard output / error to the files "stdout" / "stderr".
  RunConfig& output_to_file() {
    stdout_file = true;
    return *this;
  }
  RunConfig& errors_to_file() {
    stderr_file = true;
    return *this;
  }

  // The pane ignores the switch to the alternate screen, so whatever the
  // program draws stays on the shell's screen, to be seen after the end.
  RunConfig& without_alternate_screen() {
    alternate_screen = false;
    return *this;
  }

  // The pane's rows (80 columns always).
  RunConfig& rows(int n) {
    pane_rows = n;
    return *this;
  }

  bool with_sim = true;
  bool alternate_screen = true;
  int pane_rows = default_rows;
  std::vector<std::string> sim_args;
  std::vector<std::string> demo_args;
  std::optional<std::string> com1;
  std::optional<std::string> log_path;
  std::optional<std::string> stdin_path;
  bool stdout_file = false;
  bool stderr_file = false;
};

class DemoRun {
 public:
  explicit DemoRun(const RunConfig& config = {});
  // Kills the tmux server; a program that outlives that is killed.
  ~DemoRun();
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;

  TmuxSession& term() { return *term_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // The exit status of the program as the shell saw it, once it has ended.
  std::optional<int> exit_status() const;
  std::optional<int> wait_exit(ms timeout = wait_limit);
  // The program's pid, once it has started.
  std::optional<pid_t> pid(ms timeout = wait_limit);

  std::vector<Frame> frames() const { return parse_log(read_file(log_)); }
  std::vector<std::string> received() const { return received_frames(frames()); }
  // Polls the simulator's log until the host has sent TEXT.
  bool wait_received(const std::string& text, ms timeout = wait_limit) const;

  std::string out() const { return read_file(file("stdout")); }
  std::string err() const { return read_file(file("stderr")); }

 private:
  TempDir dir_;
  std::string log_;
  std::optional<TmuxSession> term_;
  pid_t pid_ = -1;
};

// The ADDR:PORT of the program's "listening on SCHEME://ADDR:PORT/" line on
// its stderr, once it is there; nullopt when it does not come in time.
std::optional<std::string> listening_address(const DemoRun& run, const std::string& scheme = "http");

}  // namespace systest
