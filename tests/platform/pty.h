// A pty pair and a temporary folder for the tests of the tty line and its
// device, and a link to a pty that can be made anew.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace pc_test {

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) path = ::ttyname(slave);
  }
  ~Pty() { close(); }
  void close() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }
  termios attr() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  // Writes everything, waiting (boundedly) while the pty buffer is full.
  bool write_all(const std::string& data) const {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < data.size()) {
      const ssize_t n = ::write(master, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    return true;
  }
  std::optional<char> read_byte() const {
    pollfd p{master, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 5000) == 1 && ::read(master, &c, 1) == 1) return c;
    return std::nullopt;
  }
};

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tx-platform-XXXXXX").string();
    if (const char* d = ::mkdtemp(tmpl.data())) path = d;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// A link made anew (rename over the old one) names the same pty again.
inline void relink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
}

// A pty behind a link of its own.
struct LinkedPty {
  TempDir dir;
  Pty pty;
  std::string link = dir.path + "/port";
  LinkedPty() {
    EXPECT_FALSE(pty.path.empty());
    relink(pty.path, link);
  }
};

}  // namespace pc_test
