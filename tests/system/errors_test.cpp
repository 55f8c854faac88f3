// Runs that end before the screen is drawn: a COM1 device that cannot be
// opened (exit 1), a bad command line (exit 2), --help and --version (exit 0).
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

enum class Device { missing, regular_file, folder };

struct ErrorCase {
  const char* name;
  Device com1;  // the device the variable names; arguments are checked before it is opened
  std::vector<std::string> args;
  int exit_status;
  std::vector<std::string> stderr_mentions;  // "@" stands for the device's path (in ARGS too)
  std::vector<std::string> stdout_mentions;  // empty: stdout is the terminal, and stays untouched
  std::vector<std::string> stderr_absent = {};
  std::size_t stderr_lines = 1;
  const char* stderr_end = "";  // how the message ends: with the fix
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

const ErrorCase error_cases[] = {
    {"MissingDevice",
     Device::missing,
     {},
     1,
     {"@", "/dev/serial/by-id/"},
     {},
     {},
     1,
     " -d PATH or TAMBRIXOLE_COM1\n"},
    {"MissingDeviceGivenWithD",
     Device::missing,
     {"-d", "@"},
     1,
     {"@", "/dev/serial/by-id/"},
     {},
     {"TAMBRIXOLE_COM1"},
     1,
     " with -d PATH\n"},
    {"RegularFileAsDevice",
     Device::regular_file,
     {},
     1,
     {"@", "not a tty", "/dev/serial/by-id/"},
     {},
     {},
     1,
     " -d PATH or TAMBRIXOLE_COM1\n"},
    {"FolderAsDevice",
     Device::folder,
     {"-d", "@"},
     1,
     {"@", "is a directory, not a serial device", "/dev/serial/by-id/"},
     {},
     {"TAMBRIXOLE_COM1"},
     1,
     " with -d PATH\n"},
    {"UnknownOption",
     Device::missing,
     {"--bogus"},
     2,
     {"--bogus", "usage"},
     {},
     {},
     2,
     "(tambrixole-demo --help lists the options)\n"},
    {"StrayArgument", Device::missing, {"stray"}, 2, {"stray", "usage"}, {}, {}, 2, "--help lists the options)\n"},
    {"HelpWithMore",
     Device::missing,
     {"--help", "--bogus"},
     2,
     {"usage"},
     {},
     {},
     2,
     "--help lists the options)\n"},
    {"Help", Device::missing, {"--help"}, 0, {}, {"TAMBRIXOLE_COM1", "ESC"}},
    {"Version", Device::missing, {"--version"}, 0, {}, {"tambrixole-demo " TAMBRIXOLE_DEMO_VERSION "\n"}},
};

class EarlyEnd : public testing::TestWithParam<ErrorCase> {};

TEST_P(EarlyEnd, ExitStatusAndMessageWithoutDrawingTheScreen) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(c.com1 == Device::missing ? "no-such-port" : "plain-file");
  if (c.com1 == Device::regular_file) write_file(path, "not a serial port\n");
  if (c.com1 == Device::folder) std::filesystem::create_directory(path);
  const bool to_file = !c.stdout_mentions.empty();
  std::vector<std::string> args = c.args;
  for (auto& a : args)
    if (a == "@") a = path;
  auto config = RunConfig()
                    .alone(c.args.empty() ? path : dir.file("not-this-one"))
                    .args(args)
                    .errors_to_file()
                    .without_alternate_screen();
  if (to_file) config.output_to_file();
  DemoRun run(config);

  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), c.exit_status);

  const auto err = run.err();
  if (c.stderr_mentions.empty()) {
    EXPECT_EQ(err, "");
  } else {
    const auto lines = lines_of(err);
    ASSERT_EQ(lines.size(), c.stderr_lines) << "lines on stderr:\n" << err;
    EXPECT_TRUE(err.ends_with(c.stderr_end)) << err;
    for (const auto& m : c.stderr_mentions) {
      const auto& word = m == "@" ? path : m;
      EXPECT_NE(err.find(word), std::string::npos) << "no \"" << word << "\" in: " << err;
    }
    for (const auto& m : c.stderr_absent) EXPECT_EQ(err.find(m), std::string::npos) << m << " in: " << err;
  }
  if (to_file) {
    const auto out = run.out();
    for (const auto& m : c.stdout_mentions) EXPECT_NE(out.find(m), std::string::npos) << out;
  }
  // The shell's screen, where anything drawn would have stayed, shows only
  // the shell's lines.
  expect_terminal_given_back(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyEnd, testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second program on the same port while the first holds it is turned away;
// the first runs on undisturbed.
TEST(BusyDevice, SecondProgramOnTheSamePortExitsOne) {
  TempDir dir;
  SimServer sim({"--log", dir.file("sim.log")});
  DemoRun first(RunConfig().alone(sim.port()).sim_log(dir.file("sim.log")));
  ASSERT_TRUE(first.term().wait_for_text("Contact")) << first.term().last().dump();

  DemoRun second(RunConfig().alone(sim.port()).errors_to_file().without_alternate_screen());
  ASSERT_TRUE(second.wait_exit()) << second.term().last().dump();
  EXPECT_EQ(second.exit_status(), 1);
  const auto err = second.err();
  EXPECT_EQ(lines_of(err).size(), 1u) << err;
  EXPECT_NE(err.find(sim.port()), std::string::npos) << err;
  // Who holds the port, and what to do: end it or use another port.
  const auto first_pid = first.pid();
  ASSERT_TRUE(first_pid);
  EXPECT_NE(err.find("in use by another program: tambrixole-demo (pid " + std::to_string(*first_pid) + ")"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; end that program"), std::string::npos) << err;
  EXPECT_EQ(err.find("TAMBRIXOLE_COM1"), std::string::npos) << "the device is right: no hint\n" << err;
  expect_terminal_given_back(second);

  ASSERT_TRUE(start_acquisition(first)) << first.term().last().dump();
  EXPECT_TRUE(first.term().wait_for([](const Screen& s) {
    return s.line(window_top) == "GO" && is_data_row(s.line(window_top + 1));
  })) << first.term().last().dump();
  EXPECT_FALSE(first.exit_status());
  // The second program never wrote to the port.
  auto expected = frames_up_to_setup();
  expected.push_back("G3823");
  EXPECT_EQ(first.received(), expected);
}

}  // namespace
}  // namespace systest
