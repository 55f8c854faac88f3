/*
 * Checks how a config text turns into command-line words, and how a config file combines with the
 * real command line. The plain tests hand text straight to config_words and look at its ok flag,
 * words or error, with no file involved. The ConfigFile tests write a file and pass it to
 * parse_command_line with --config, which adds precedence, unreadable files and the size limit.
 * Error texts are compared literally, so rewording a message means changing the expectations here.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

using Words = std::vector<std::string>;

TEST(Config, LinesBecomeTheOptionsTheyName) {
  const ConfigWords w = config_words(
      "# the bench cryostat\n"
      "\n"
      "device = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
      "  listen=127.0.0.1:9751  \r\n"
      "web_config = /etc/tambrixole/web.yml\n"
      "record = \"/var/lib/tambrixole/bench #2-%Y%m%d.csv\"\n"
      "timeout\t=\t30\n"
      "headless = yes\n"
      "rows = No\n"
      "record = '/var/lib/tambrixole/b.csv'");
  ASSERT_TRUE(w.ok) << w.error;
  // The underscore of web_config becomes a dash, blanks, tabs and the \r around a value go, and
  // quotes are stripped while the # and the blank inside them stay. A yes gives the bare option,
  // and rows = No gives no word at all. The repeated record is kept twice, in file order, and the
  // last line counts without a newline.
  EXPECT_EQ(w.words,
            (Words{"--device=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "--listen=127.0.0.1:9751",
                   "--web-config=/etc/tambrixole/web.yml", "--record=/var/lib/tambrixole/bench #2-%Y%m%d.csv",
                   "--timeout=30", "--headless", "--record=/var/lib/tambrixole/b.csv"}));
  EXPECT_TRUE(config_words("").ok);
}

TEST(Config, AMistakeNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"device /dev/ttyUSB0", "line 1: expected KEY = VALUE, got 'device /dev/ttyUSB0'"},
      {"# ok\ndevcie = /dev/ttyUSB0", "line 2: unknown key 'devcie'"},
      {"web_confg = web.yml", "line 1: unknown key 'web_confg'"},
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
    // With start 0, rfind can match only at the very beginning, so this is a prefix test: whatever
    // follows the listed text is left open.
    EXPECT_EQ(w.error.rfind(c.error, 0), 0u) << c.text << ": " << w.error;
  }
}

// A value cut at a NUL would be taken as its beginning ("/dev/ttyUSB0"
// below), or be refused for a reason it does not have (an empty name); a key
// cut there would cut the message. Wherever it is, the line is named.
TEST(Config, ANulAnywhereIsRefusedWithItsLine) {
  using namespace std::string_literals;
  // The s suffix takes the length from the literal. A const char* would end at the first \0, and
  // the bytes after it would never reach config_words.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"device = /dev/ttyUSB0\0.old"s, "line 1: the line holds a NUL byte"},
      {"# first\nrecord = \"\0\""s, "line 2: the line holds a NUL byte"},
      {"rows = no\0"s, "line 1: the line holds a NUL byte"},
      {"headless = yes\ndev\0ice = /dev/ttyUSB0"s, "line 2: the line holds a NUL byte"},
      {"\n\n# a comment \0\ntimeout = 3"s, "line 3: the line holds a NUL byte"},
  };
  for (const auto& c : cases) {
    const ConfigWords w = config_words(c.text);
    EXPECT_FALSE(w.ok) << c.error;
    // Compared whole, so the message must end there and quote nothing of the line.
    EXPECT_EQ(w.error, c.error);
  }
}

// Escape sequences and binary bytes of the file are shown as \xHH, so a
// message never moves the cursor, clears the screen or changes the title.
TEST(Config, TheFilesTextIsShownEscaped) {
  // Two kinds of case: a line wrong for another reason, whose text is quoted escaped, and a
  // control byte inside a device or log value, which is itself the mistake. A tab within a value
  // is such a byte, though tabs around the = are dropped.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"\x1b[2J\x1b]0;owned\x07", "line 1: expected KEY = VALUE, got '\\x1B[2J\\x1B]0;owned\\x07'"},
      {"dev\x1b[31mice = x", "line 1: unknown key 'dev\\x1B[31mice'"},
      {"rows = \xff\xfe", "line 1: rows expects yes or no, got '\\xFF\\xFE'"},
      {"timeout = \xc3\xa9t\xc3\xa9",
       "line 1: --timeout expects a number of seconds above 0, got '\\xC3\\xA9t\\xC3\\xA9'"},
      {"device = /dev/tty\x1b[2JUSB0",
       "line 1: device: the value holds the control byte \\x1B: '/dev/tty\\x1B[2JUSB0'"},
      {"log = run\tlog", "line 1: log: the value holds the control byte \\x09"},
  };
  for (const auto& c : cases) {
    const ConfigWords w = config_words(c.text);
    EXPECT_FALSE(w.ok) << c.error;
    EXPECT_EQ(w.error.rfind(c.error, 0), 0u) << w.error;
    // Covers the part of the message the prefix test leaves open. Where char is signed, a byte
    // above 7Fh is negative and fails the first comparison; where it is unsigned, it fails the
    // second.
    for (const char ch : w.error) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << w.error;
  }
  // A backslash is shown doubled, so the four characters \x1B written in the
  // file are not taken for an ESC shown; a good value is taken as it stands.
  EXPECT_EQ(config_words("rows = \\x1B").error, "line 1: rows expects yes or no, got '\\\\x1B'");
  EXPECT_EQ(config_words("record = C:\\a.csv").words, Words{"--record=C:\\a.csv"});
}

TEST(Config, AByteOrderMarkAtTheStartIsSkipped) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows: \xBF joined to "device" would swallow the "de".
  ConfigWords w = config_words(
      "\xEF\xBB\xBF"
      "device = /dev/ttyUSB0\n");
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.words, Words{"--device=/dev/ttyUSB0"});
  w = config_words("\xEF\xBB\xBF# only a comment\n");
  EXPECT_TRUE(w.ok) << w.error;
  w = config_words(
      "timeout = 3\n\xEF\xBB\xBF"
      "device = /dev/ttyUSB0\n");
  // On a later line the three bytes belong to the key, which is then no longer device.
  EXPECT_EQ(w.error, "line 2: unknown key '\\xEF\\xBB\\xBFdevice'") << "only at the start";
}

// Each test runs on its own fixture object, and so with its own dir_.
class ConfigFile : public testing::Test {
 protected:
  Options parse(Words args) {
    // Inserted before the pointers are taken, since an insertion can move the strings. argv points
    // into args, which lives until parse returns.
    args.insert(args.begin(), "tambrixole-demo");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
  }
  std::string write(const std::string& text) {
    const std::string path = dir_.file("a.conf");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned. The name is fixed: a second write replaces the first text under the
    // same path.
    std::ofstream(path) << text;
    return path;
  }
  testing_support::TempDir dir_;
};

TEST_F(ConfigFile, TheCommandLineWinsOverTheFile) {
  const std::string path =
      write("device = /dev/ttyUSB0\ntimeout = 30\nlisten = 9751\nheadless = yes\nsilence = 0\n");
  Options o = parse({"--config", path});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.timeout_s, 30);
  // Zero is a valid silence, while a timeout must be above 0.
  EXPECT_EQ(o.silence_s, 0.0);
  EXPECT_EQ(o.listen->port, 9751);
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.config, path);

  // Device and timeout stand on either side of --config, so order cannot be what decides. The
  // port, not given here, still comes from the file.
  o = parse({"-d", "/dev/ttyACM0", "--config=" + path, "--timeout", "5"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.device, "/dev/ttyACM0") << "given before --config, still the command line's";
  EXPECT_EQ(o.timeout_s, 5);
  EXPECT_EQ(o.listen->port, 9751);

  // The file at path is a good one, so only the "x" can make this fail.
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
  // The file's path goes in front of the line number, which config_words alone cannot supply.
  EXPECT_EQ(o.error, path + " line 2: rows expects yes or no, got 'perhaps'");
  // A single comment line, so nothing but its 70000 bytes, against a limit of 65536, can be
  // refused. The message can be compared with path because write reuses the name.
  o = parse({"--config", write(std::string(70000, '#'))});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "the config file " + path + " is over 64 KiB");
  // 65535 characters and the newline make exactly 65536 bytes: the limit itself is allowed.
  o = parse({"--config", write(std::string(64 * 1024 - 1, '#') + "\n")});
  EXPECT_TRUE(o.ok) << "64 KiB is still a config: " << o.error;
}

// Refused at once, never waited on or read without end.
TEST_F(ConfigFile, OnlyARegularFile) {
  const std::string fifo = dir_.file("fifo.conf");
  // Without the FIFO, the parse below would report a missing file instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Options o = parse({"--config", fifo});  // no writer: would hang a blocking open
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "cannot read the config file " + fifo + ": a FIFO, not a regular file");
  // Reading this device never reaches an end, so its kind must be what refuses it.
  o = parse({"--config", "/dev/zero"});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "cannot read the config file /dev/zero: a device, not a regular file");
  const std::string link = dir_.file("link.conf");
  // The target comes first in create_symlink, and write has made it by then.
  std::filesystem::create_symlink(write("timeout = 7\n"), link);
  o = parse({"--config", link});
  ASSERT_TRUE(o.ok) << "a link to a regular file is one: " << o.error;
  EXPECT_EQ(o.timeout_s, 7);
}

}  // namespace
