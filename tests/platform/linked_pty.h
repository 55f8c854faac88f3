// A pty behind a link of its own, and the link made anew, for the tests of
// the tty line and its device.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files.h"
#include "pseudo_terminal.h"

namespace pc_test {

// A link made anew (rename over the old one) names the same pty again.
inline void relink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
}

struct LinkedPty {
  testing_support::TempDir dir;
  testing_support::Pty pty;
  std::string link = dir / "port";
  LinkedPty() {
    EXPECT_FALSE(pty.path.empty());
    relink(pty.path, link);
  }
};

}  // namespace pc_test
