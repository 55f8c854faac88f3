/*
 * Drives a pane by running one tmux client command per call and reading its output. The
 * constructor starts the server and session, and later calls reach them through the same socket
 * name. wait_for polls capture, which brings the pane to a fixed grid and stores it in last_;
 * wait_for_text builds on that. kill_server ends the session, on request or from the destructor.
 */
#include "tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace systest {

namespace {

// The process id keeps test processes running side by side apart, and the atomic counter does the
// same for sessions within one process.
std::string unique_socket_name() {
  static std::atomic<int> counter{0};
  return "tambrixole-system-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string Screen::line(int y) const { return trim_right(row(y)); }

// Columns start at 1 and both ends count: cells(3, 5, 8) takes substr(4, 4), four characters of
// row 3.
std::string Screen::cells(int y, int first, int last) const {
  return row(y).substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

bool Screen::contains(const std::string& text) const {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

std::string Screen::dump() const {
  std::ostringstream s;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    s << (i + 1 < 10 ? " " : "") << i + 1 << "|" << trim_right(rows[i]) << "\n";
  }
  return s.str();
}

TmuxSession::TmuxSession(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& window_options, int rows)
    : rows_(rows), socket_(unique_socket_name()) {
  // One client command: the options are in place before the session starts.
  std::vector<std::string> args{"start-server", ";"};
  // Each option ends with a ";" argument, which tmux reads as the end of one command, so
  // new-session can follow in the same call.
  for (const auto& [name, value] : window_options)
    args.insert(args.end(), {"set-option", "-wg", name, value, ";"});
  args.insert(args.end(), {"new-session", "-d", "-x", std::to_string(pane_columns), "-y", std::to_string(rows_),
                           "-s", "main"});
  args.insert(args.end(), argv.begin(), argv.end());
  const auto r = tmux(args);
  if (r.status != 0) throw std::runtime_error("tmux new-session failed: " + r.err);
  running_ = true;
  socket_path_ = display("#{socket_path}");
  // A blank grid lets last() be read row by row even before the first capture.
  last_.rows.assign(static_cast<std::size_t>(rows_), std::string(pane_columns, ' '));
}

TmuxSession::~TmuxSession() { kill_server(); }

void TmuxSession::kill_server() {
  if (!running_) return;
  // Cleared first, so the destructor does nothing after an explicit call.
  running_ = false;
  tmux({"kill-server"});
  if (!socket_path_.empty()) {
    // With an error_code, remove reports a file error instead of throwing, which matters because
    // this also runs in the destructor.
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }
}

CommandResult TmuxSession::tmux(std::vector<std::string> args) {
  std::vector<std::string> argv{"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", "main"};
  args.insert(args.end(), keys.begin(), keys.end());
  const auto r = tmux(args);
  if (r.status != 0) throw std::runtime_error("tmux send-keys failed: " + r.err);
}

Screen TmuxSession::capture() {
  const auto r = tmux({"capture-pane", "-p", "-t", "main"});
  Screen s;
  std::istringstream in(r.out);
  std::string row;
  const auto rows = static_cast<std::size_t>(rows_);
  // Stops at rows_ lines. Short lines are padded here and missing ones added below, so row(y)
  // works from 1 to rows_ even when tmux prints nothing.
  while (s.rows.size() < rows && std::getline(in, row)) {
    row.resize(pane_columns, ' ');
    s.rows.push_back(row);
  }
  s.rows.resize(rows, std::string(pane_columns, ' '));
  last_ = s;
  return s;
}

std::vector<std::string> TmuxSession::history() {
  const auto r = tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "main"});
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(trim_right(line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string TmuxSession::display(const std::string& format) {
  auto out = tmux({"display-message", "-p", "-t", "main", format}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::optional<Screen> TmuxSession::wait_for(const std::function<bool(const Screen&)>& pred, ms timeout) {
  std::optional<Screen> found;
  wait_until(
      [&] {
        // capture also updates last_, so after a timeout last() holds the screen of the final
        // poll.
        auto s = capture();
        if (!pred(s)) return false;
        found = std::move(s);
        return true;
      },
      timeout);
  return found;
}

std::optional<Screen> TmuxSession::wait_for_text(const std::string& text, ms timeout) {
  return wait_for([&](const Screen& s) { return s.contains(text); }, timeout);
}

}  // namespace systest
