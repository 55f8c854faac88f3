/*
 * Starts the program from a generated shell script in a tmux pane and observes it through files in
 * the run's scratch directory. The constructor writes the script and then opens the pane on it;
 * the query methods poll the pid, exit, log and output files, since the pane's shell is the
 * program's parent, not the test. Running out of time gives nullopt or false.
 */
#include "demo_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <regex>

namespace systest {

namespace {

std::string script_for(const RunConfig& c, const TempDir& dir) {
  // The shell's $$ stays the program's pid because exec, and env after it, replace the process
  // instead of forking.
  std::string demo = "echo $$ > " + sh_quote(dir.file("demo.pid")) + "; exec ";
  if (c.com1) demo += "env TAMBRIXOLE_COM1=" + sh_quote(*c.com1) + " ";
  demo += sh_quote(TAMBRIXOLE_DEMO_BINARY);
  for (const auto& a : c.demo_args) demo += " " + sh_quote(a);
  if (c.stdin_path) demo += " < " + sh_quote(*c.stdin_path);
  if (c.stdout_file) demo += " > " + sh_quote(dir.file("stdout"));
  if (c.stderr_file) demo += " 2> " + sh_quote(dir.file("stderr"));

  std::string run;
  if (c.with_sim) {
    run = sh_quote(TAMBRIXOLE_SIM_BINARY);
    for (const auto& a : c.sim_args) run += " " + sh_quote(a);
    run += " --log " + sh_quote(dir.file("sim.log")) + " --";
  }
  // The command is quoted a second time as a whole, so its redirections belong to the inner sh and
  // leave the simulator's own streams alone.
  run += " sh -c " + sh_quote(demo);

  const std::string exit_tmp = sh_quote(dir.file("exit.tmp"));
  // The trap runs ":" instead of ignoring the signals: a child would inherit an ignored signal,
  // but a caught one is reset to its default.
  return "trap : INT QUIT\n"
         "echo " +
         shell_before_mark + "\n" + run + "\n" + "echo $? > " + exit_tmp + " && mv " + exit_tmp + " " +
         sh_quote(dir.file("exit")) + "\n" + "echo " + shell_after_mark +
         "\n"
         "exec cat > /dev/null\n";
}

// Text after the digits is ignored, so "141\n" gives 141; an empty file gives nullopt.
std::optional<int> number_in(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// log_ may call file() here because dir_ is declared, and so built, before it.
DemoRun::DemoRun(const RunConfig& config) : log_(config.log_path.value_or(file("sim.log"))) {
  write_file(file("run.sh"), script_for(config, dir_));
  std::vector<std::pair<std::string, std::string>> options;
  if (!config.alternate_screen) options.emplace_back("alternate-screen", "off");
  term_.emplace(std::vector<std::string>{"sh", file("run.sh")}, options, config.pane_rows);
}

DemoRun::~DemoRun() {
  term_.reset();  // the pane's processes get SIGHUP
  if (pid_ <= 0) {
    if (auto p = number_in(read_file(file("demo.pid")))) pid_ = *p;
  }
  if (pid_ > 0 && !wait_until([&] { return !process_alive(pid_, "tambrixole-demo"); }, 5s)) ::kill(pid_, SIGKILL);
}

std::optional<int> DemoRun::exit_status() const {
  if (!file_exists(file("exit"))) return std::nullopt;
  return number_in(read_file(file("exit")));
}

std::optional<int> DemoRun::wait_exit(ms timeout) {
  std::optional<int> status;
  wait_until([&] { return (status = exit_status()).has_value(); }, timeout);
  return status;
}

std::optional<pid_t> DemoRun::pid(ms timeout) {
  if (pid_ > 0) return pid_;
  wait_until(
      [&] {
        // The file may be seen before the shell has written the number.
        if (auto p = number_in(read_file(file("demo.pid")))) pid_ = *p;
        return pid_ > 0;
      },
      timeout);
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

bool DemoRun::wait_received(const std::string& text, ms timeout) const {
  return wait_until(
      [&] {
        const auto rx = received();
        // Compares whole frames, check digits included: "G" does not match "G3823".
        return std::find(rx.begin(), rx.end(), text) != rx.end();
      },
      timeout);
}

std::optional<std::string> listening_address(const DemoRun& run, const std::string& scheme) {
  // The closing newline keeps a half-written port from matching.
  const std::regex line("tambrixole-demo: listening on " + scheme + R"(://([0-9.]+:[0-9]+)/\n)");
  std::smatch m;
  // Declared outside the lambda because m points into it.
  std::string err;
  if (!wait_until([&] { return std::regex_search(err = run.err(), m, line); })) return std::nullopt;
  return m[1];
}

}  // namespace systest
