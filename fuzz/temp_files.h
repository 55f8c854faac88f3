// Real files for the targets that read one as the program does: a folder of
// the process's own (under $TMPDIR), removed at exit once empty.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "check.h"

// The folder, made at the first call; NAME tells whose it is.
inline std::string temp_folder(const char* name) {
  static const std::string dir = [name] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) fuzz_finding("cannot make a temporary folder");
    return pattern;
  }();
  static const bool removed_at_exit = [] { return std::atexit([] { ::rmdir(dir.c_str()); }) == 0; }();
  (void)removed_at_exit;
  return dir;
}

inline void write_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    fuzz_finding("cannot write the temporary file");
  ::close(fd);
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
