// A private tmux server with one 80 x 25 session (or as many rows as asked), for driving the real
// program as a user would: start it with a command, send keys, read the
// screen back, wait for the screen to show something. The server has its own
// socket (-L) and no configuration (-f /dev/null), so tests can run side by
// side and never touch a user's tmux; it is killed on destruction, and its
// socket file removed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace systest {

inline constexpr int pane_columns = 80;
inline constexpr int default_rows = 25;

// One capture of the pane: its rows (25 unless asked otherwise) of 80
// characters (blank-padded).
struct Screen {
  std::vector<std::string> rows;

  // Row Y (1-based), all 80 columns.
  const std::string& row(int y) const { return rows.at(static_cast<std::size_t>(y - 1)); }
  // Row Y without its trailing blanks.
  std::string line(int y) const;
  // Columns FIRST..LAST (1-based, inclusive) of row Y.
  std::string cells(int y, int first, int last) const;
  bool contains(const std::string& text) const;
  // The rows with their numbers, for failure messages.
  std::string dump() const;
};

class TmuxSession {
 public:
  // Starts the server and a detached session running ARGV (executed
  // directly, not through a shell). WINDOW_OPTIONS (name, value) are set for
  // every window before ARGV starts, e.g. {"alternate-screen", "off"}; the
  // pane has ROWS rows.
  explicit TmuxSession(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& window_options = {},
                       int rows = default_rows);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys in tmux's names ("x", "Escape", "C-c"), in order.
  void send_keys(const std::vector<std::string>& keys);
  Screen capture();
  // Every line the pane has held on its normal screen, the ones scrolled
  // off the top included, up to the last one shown; wrapped lines joined,
  // trailing blanks cut.
  std::vector<std::string> history();
  // A format expanded for the pane, e.g. "#{cursor_flag}".
  std::string display(const std::string& format);
  // Polls the pane until PRED holds for a capture; that capture, or nullopt
  // after TIMEOUT (last() then shows what was on the screen).
  std::optional<Screen> wait_for(const std::function<bool(const Screen&)>& pred, ms timeout = wait_limit);
  std::optional<Screen> wait_for_text(const std::string& text, ms timeout = wait_limit);
  const Screen& last() const { return last_; }
  int rows() const { return rows_; }
  // Ends the server and everything running in it (the pane gets SIGHUP).
  void kill_server();

 private:
  CommandResult tmux(std::vector<std::string> args);

  int rows_;
  std::string socket_;
  std::string socket_path_;  // the server leaves its socket file behind
  bool running_ = false;
  Screen last_;
};

}  // namespace systest
