/*
 * Turns lists of words into argument vectors, runs them through the option parser and checks
 * either the fields it filled in or the one-line error it gave back. The parser reports through
 * its result: ok tells success from a mistake, and error holds the message. Listen addresses also
 * go straight to parse_listen, which returns an empty optional for text it refuses.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pointers in argv lead into WORDS, this call's own copy, which lives until the parsing is
// done. The closing null is not counted, as in main: for -h alone the count is 2 and argv has
// three entries.
Options parse(std::vector<std::string> words) {
  words.insert(words.begin(), "tambrixole-demo");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(words.size()), argv.data());
}

TEST(Options, AcceptedForms) {
  auto o = parse(
      {"-d", "/dev/ttyUSB0", "--record", "run-%Y%m%d.csv", "--listen", "9750", "--timeout", "2.5", "--headless"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.record, "run-%Y%m%d.csv");
  ASSERT_TRUE(o.listen);
  EXPECT_EQ(o.listen->host, "127.0.0.1");
  EXPECT_EQ(o.listen->port, 9750);
  EXPECT_EQ(o.timeout_s, 2.5);
  EXPECT_TRUE(o.headless);

  // An option left out stays an empty optional, so it can be told from an explicit 0.
  EXPECT_FALSE(o.silence_s);                            // the default
  EXPECT_EQ(parse({"--silence", "0"}).silence_s, 0.0);  // never
  EXPECT_EQ(parse({"--silence=2.5"}).silence_s, 2.5);

  o = parse({"--device=/dev/ttyS3", "-h"});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.device, "/dev/ttyS3");
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(parse({"-V"}).version);
}

TEST(Options, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:9750", true, "0.0.0.0", 9750},
      {"[::1]:80", true, "::1", 80},
      {"localhost:65535", true, "localhost", 65535},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {":80", false, "", 0},
      {"::1:80", false, "", 0},
      {"host:", false, "", 0},
      {"9750x", false, "", 0},
      {"", false, "", 0},
      {"a b:80", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_listen(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->host, c.host) << c.text;
      EXPECT_EQ(parsed->port, c.port) << c.text;
    }
  }
}

TEST(Options, MistakesAreOneLineNamingTheCulprit) {
  struct Case {
    std::vector<std::string> words;
    const char* mentions;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"stray"}, "stray"},
      {{"--help", "--bogus"}, "--bogus"},
      {{"--record"}, "--record"},
      {{"-d"}, "-d"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--timeout", "abc"}, "abc"},
      {{"--timeout", "-1"}, "-1"},
      {{"--timeout", "inf"}, "inf"},
      {{"--silence", "-1"}, "--silence"},
      {{"--silence", "x"}, "--silence"},
      {{"--listen", "x"}, "--listen"},
      {{"--headless=yes"}, "--headless"},
      {{"--help=1"}, "--help=1"},
      {{"--version=x"}, "--version=x"},
      {{"--no-such"}, "--no-such"},
      // An unknown short option inside a group is named, not the word before.
      {{"--headless", "-xV"}, "'-x'"},
      {{"-d", "p", "-Vx"}, "'-x'"},
      {{"--headless", "-Vxh"}, "'-x'"},
  };
  for (const auto& c : cases) {
    const auto o = parse(c.words);
    EXPECT_FALSE(o.ok) << c.mentions;
    EXPECT_NE(o.error.find(c.mentions), std::string::npos) << o.error;
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;
  }
}

}  // namespace
