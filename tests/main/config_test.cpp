/*
 * Turns config text into command-line words and config files into parsed options, and compares
 * both with expected values and messages. Some tests hand text straight to config_words and read
 * its ok, words and error. The ConfigFile tests go the whole way: a file written to a temporary
 * folder is named with --config in an argument vector for parse_command_line, which shows who wins
 * when both give an option and how an unusable file is reported.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

using words = std::vector<std::string>;

TEST(Config, LinesBecomeTheOptionsTheyName) {
  // The comment and the empty line yield no word. Blanks around key and value, the CR and the
  // outer quotes go, while the # inside the quotes stays. A yes becomes the bare --headless; No,
  // capital and all, yields nothing. The repeated record key keeps both words, in the order of the
  // text.
  const ConfigWords w = config_words(
      "# the bench cryostat\n"
      "\n"
      "device = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
      "  listen=127.0.0.1:9751  \r\n"
      "record = \"/var/lib/tambrixole/bench #2-%Y%m%d.csv\"\n"
      "timeout\t=\t30\n"
      "headless = yes\n"
      "rows = No\n"
      "record = '/var/lib/tambrixole/b.csv'");
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.words, (words{"--device=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "--listen=127.0.0.1:9751",
                            "--record=/var/lib/tambrixole/bench #2-%Y%m%d.csv", "--timeout=30", "--headless",
                            "--record=/var/lib/tambrixole/b.csv"}));
  EXPECT_TRUE(config_words("").ok);
}

TEST(Config, AMistakeNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"device /dev/ttyUSB0", "line 1: expected KEY = VALUE, got 'device /dev/ttyUSB0'"},
      {"# ok\ndevcie = /dev/ttyUSB0", "line 2: unknown key 'devcie'"},
      {"config = other.conf", "line 1: unknown key 'config'"},
      {"help = yes", "line 1: unknown key 'help'"},
      {"--device = /dev/ttyUSB0", "line 1: unknown key '--device'"},
      {"\n\ntimeout = soon", "line 3: --timeout expects a number of seconds above 0, got 'soon'"},
      {"listen = 99999", "line 1: --listen expects [ADDR:]PORT"},
      {"record =", "line 1: --record needs a file name"},
      {"headless = maybe", "line 1: headless expects yes or no, got 'maybe'"},
  };
  for (const auto& c : cases) {
    const ConfigWords w = config_words(c.text);
    EXPECT_FALSE(w.ok) << c.text;
    EXPECT_EQ(w.error.rfind(c.error, 0), 0u) << c.text << ": " << w.error;
  }
}

// A value cut at a NUL would be taken as its beginning ("/dev/ttyUSB0"
// below), or be refused for a reason it does not have (an empty name).
TEST(Config, AValueHoldingANulIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL; a plain literal would end there on becoming a
  // std::string, and the NUL would never reach config_words.
  const struct {
    std::string text, error;
  } cases[] = {
      {"device = /dev/ttyUSB0\0.old"s, "line 1: the value holds a NUL byte"},
      {"# first\nrecord = \"\0\""s, "line 2: the value holds a NUL byte"},
      {"rows = no\0"s, "line 1: rows expects yes or no, got 'no\0'"s},
  };
  for (const auto& c : cases) {
    const ConfigWords w = config_words(c.text);
    EXPECT_FALSE(w.ok) << c.text;
    EXPECT_EQ(w.error, c.error);
  }
}

class ConfigFile : public testing::Test {
 protected:
  // The program name goes in before data() is taken, since an insert can move the strings and
  // leave stale pointers. The closing nullptr is not counted in argc.
  Options parse(words args) {
    args.insert(args.begin(), "tambrixole-demo");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
  }
  // The temporary stream closes at the end of its statement, so the text is in the file before the
  // path is returned.
  std::string write(const std::string& text) {
    const std::string path = dir_.file("a.conf");
    std::ofstream(path) << text;
    return path;
  }
  testing_support::temp_dir dir_;
};

TEST_F(ConfigFile, TheCommandLineWinsOverTheFile) {
  const std::string path =
      write("device = /dev/ttyUSB0\ntimeout = 30\nlisten = 9751\nheadless = yes\nsilence = 0\n");
  Options o = parse({"--config", path});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.timeout_s, 30);
  EXPECT_EQ(o.silence_s, 0.0);
  EXPECT_EQ(o.listen->port, 9751);
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.config, path);

  // One option stands before --config and one after it, and both beat the file; listen, given only
  // in the file, keeps 9751.
  o = parse({"-d", "/dev/ttyACM0", "--config=" + path, "--timeout", "5"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.device, "/dev/ttyACM0") << "given before --config, still the command line's";
  EXPECT_EQ(o.timeout_s, 5);
  EXPECT_EQ(o.listen->port, 9751);

  EXPECT_FALSE(parse({"--timeout", "x", "--config", path}).ok) << "the command line is checked first";
  EXPECT_TRUE(parse({"--config", dir_.file("missing"), "--help"}).help) << "help needs no file";
}

TEST_F(ConfigFile, AFileThatCannotBeUsedIsABadCommandLine) {
  Options o = parse({"--config", dir_.file("missing.conf")});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "cannot read the config file " + dir_.file("missing.conf") + ": No such file or directory");
  o = parse({"--config", dir_.path()});
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("Is a directory"), std::string::npos) << o.error;
  const std::string path = write("timeout = 3\nrows = perhaps\n");
  o = parse({"--config", path});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, path + " line 2: rows expects yes or no, got 'perhaps'");
  // 70000 bytes exceed 65536, and the text is one long comment, so nothing but its size can get it
  // refused.
  o = parse({"--config", write(std::string(70000, '#'))});
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("is over 64 KiB"), std::string::npos) << o.error;
}

}  // namespace
