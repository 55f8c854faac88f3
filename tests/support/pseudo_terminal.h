// A pseudo-terminal for tests that play the device behind a port: both
// sides open, closed when it goes. The slave side is held too, so the port
// stays up while the program opens and closes it; path is what a program
// opens.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

struct PtyOptions {
  bool raw = false;                 // the slave side in raw mode (no echo, no line editing)
  bool nonblocking_master = false;  // writes on the master never block on a full pty
  unsigned short rows = 0;          // the window size, when not 0
  unsigned short columns = 0;
};

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;  // empty when no pty could be had

  explicit Pty(PtyOptions options = {});
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Both sides closed: the program sees the port hang up.
  void close();
  // The slave side's settings as the program left them.
  termios attr() const;
  // Writes everything to the master, waiting (at most LIMIT) while the pty
  // is full.
  bool write_all(const std::string& data, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The next byte the program wrote, or none within LIMIT.
  std::optional<char> read_byte(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
};

}  // namespace testing_support
