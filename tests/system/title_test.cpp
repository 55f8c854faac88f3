// The terminal's title says what the run waits for and where, while the
// screen's own rows stay as they are: the device and the phase from the
// start, the fix once the instrument has stayed silent a while, the URL
// served for the whole run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "demo_run.h"
#include "layout.h"
#include "pseudo_terminal.h"

namespace systest {
namespace {

std::string pane_title(DemoRun& run) { return run.term().display("#{pane_title}"); }

// A pty nobody answers on, named with -d: a wrong or silent port.
TEST(Title, NamesTheDeviceAndTheWaitThenTheFixForASilentPort) {
  testing_support::Pty pty;
  ASSERT_FALSE(pty.path.empty());
  const std::string dev = pty.path;
  DemoRun run(RunConfig().alone("/dev/null").args({"-d", dev}));
  std::string title;
  ASSERT_TRUE(wait_until([&] {
    return (title = pane_title(run)) == "tambrixole-demo on " + dev + ": waiting for contact";
  })) << title;
  const auto first = run.term().capture();
  EXPECT_TRUE(fixed_rows_intact(first)) << first.dump();

  // A few seconds without an answer: what ESC would end the run with, and
  // that ESC does.
  ASSERT_TRUE(wait_until([&] {
    return (title = pane_title(run)).find("no answer to \"?\" for ") != std::string::npos;
  })) << title;
  EXPECT_TRUE(title.starts_with("tambrixole-demo on " + dev + ": waiting for contact, no answer to \"?\" for "))
      << title;
  EXPECT_TRUE(
      title.ends_with("check that the instrument is switched on, its cable plugged in and its line set to "
                      "9600 baud 8N1, and that " +
                      dev + " is its port (name another with -d PATH); ESC gives up"))
      << title;
  // The screen's own rows are as they were.
  const auto s = run.term().capture();
  EXPECT_EQ(s.rows, first.rows) << s.dump();

  run.term().send_keys({"Escape"});
  EXPECT_EQ(run.wait_exit(), 5);
  pty.close();
  // The title the terminal had before is back.
  EXPECT_TRUE(wait_until([&] { return !(title = pane_title(run)).starts_with("tambrixole-demo"); })) << title;
}

TEST(Title, CarriesTheUrlServedForTheWholeRun) {
  if (!TAMBRIXOLE_MONITOR_BUILT) GTEST_SKIP() << "built without the HTTP monitor";
  DemoRun run(RunConfig().args({"--listen", "127.0.0.1:0"}));
  const std::regex served(R"(tambrixole-demo on /dev/pts/[0-9]+, http://127\.0\.0\.1:([0-9]+)/: (.*))");
  std::string title;
  std::smatch m;
  ASSERT_TRUE(wait_until([&] { return std::regex_match(title = pane_title(run), m, served); })) << title;
  const std::string port = m[1].str();
  EXPECT_NE(port, "0");
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(wait_until([&] {
    return std::regex_match(title = pane_title(run), m, served) && m[2].str() == "acquiring";
  })) << title;
  EXPECT_EQ(m[1].str(), port);
  run.term().send_keys({"Escape"});
  EXPECT_EQ(run.wait_exit(), 0);
}

}  // namespace
}  // namespace systest
