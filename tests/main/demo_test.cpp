// The whole run on the scripted line against a fake instrument that answers
// like the real one, on the test console's virtual clock.
#include "demo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "clock_events.h"
#include "com1.h"
#include "fake_instrument.h"
#include "ser.h"

namespace {

using testing_support::frame;

// Builds the reply to "D" by position, so widths matter: 1 + 8 + 8 + 6 + 1 characters, then 12 x
// 2, which puts the first label at offset 48 and makes 240 in all. A missing label becomes eight
// blanks, a longer one is cut to eight, and labels past the twelfth are ignored.
std::string record(const std::vector<std::string>& labels) {
  std::string r = "R" + std::string("TX-04127") + "LAB-2   " + "400.00" + "C";
  for (int i = 0; i < 12; ++i) r += "01";
  for (int i = 0; i < 12; ++i) {
    std::string l = i < static_cast<int>(labels.size()) ? labels[static_cast<std::size_t>(i)] : "";
    l.resize(8, ' ');
    r += l;
  }
  for (int i = 0; i < 12; ++i) r += "25";
  for (int i = 0; i < 12; ++i) r += "K1.000";
  return r;
}

// DEMO runs from start to end in one call, so keys, instrument lines and looks are all scheduled
// before it, at times of the virtual clock. The console and the line are declared first because
// the members after them are built on them.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scripted answer goes first and is used up, one for each request with that payload; once
    // its list is empty the usual answers below apply again. An empty string means no reply at
    // all.
    inst_.respond = [this](const std::string& p) -> std::vector<std::string> {
      if (auto it = overrides_.find(p); it != overrides_.end() && !it->second.empty()) {
        std::string r = it->second.front();
        it->second.erase(it->second.begin());
        if (r.empty()) return {};
        return {r};
      }
      // In the next test the escape byte and the D stand in two literals because D is a hex digit
      // and would be read as part of the \x escape.
      if (p == "?") return {"!"};
      if (p ==
          "\x1B"
          "D")
        return {"R0"};
      if (p == "X") return {"R" + self_test_};
      if (p == "D") return {record(labels_)};
      // The rfind at 0 accepts any payload that begins with K, such as K00. What no branch knows
      // gets R9, which is not the R0 of an accepted command.
      if (p == "G" || p == "H" || p.rfind("K", 0) == 0) return {"R0"};
      return {"R9"};
    };
  }
  std::string trimmed(int y) const { return testing_support::trimmed_row(con_, y); }
  // Window rows 1..N (screen rows 3..), trimmed.
  std::vector<std::string> window(int n) const {
    std::vector<std::string> out;
    for (int y = 3; y < 3 + n; ++y) out.push_back(trimmed(y));
    return out;
  }
  // LOOK runs once, when the virtual clock reaches AT_MS during the run; a
  // look that never ran fails the test.
  void look_at(long at_ms, std::function<void()> look) { looks_.at(at_ms, std::move(look)); }
  void TearDown() override { EXPECT_EQ(looks_.pending(), 0) << "a look at the screen never ran"; }
  // Answers the prompt at 2 s and ends the monitor loop right after.
  void keys_at_two_seconds() {
    con_.push_key_at(2000, 'k');
    con_.push_key_at(2001, 0x1B);
  }
  long sent_at(const std::string& payload) const {
    // The log holds whole frames, so the payload is framed before comparing. The first match
    // counts, and -1 for a payload never sent fails the "not before" checks on the result.
    for (const auto& f : inst_.frames())
      if (f.text == frame(payload)) return f.at_ms;
    return -1;
  }

  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_, false};  // DEMO opens the port itself
  testing_support::FakeInstrument inst_{line_, con_};
  // The digits stand for ROM, RAM and DATA in that order, with 0 for good: "010" reports a bad RAM
  // alone. Both this and the labels are read when the request comes, so a test can change them any
  // time before DEMO().
  std::string self_test_ = "000";
  std::vector<std::string> labels_ = {"INLET", "OUTLET"};
  std::map<std::string, std::vector<std::string>> overrides_;  // "" = silence
  testing_support::ClockEvents looks_{con_};
};

TEST_F(DemoTest, AllPassedShowsSetupAndPromptThenRunsUntilEsc) {
  // The prompt is reached well within a second; stop the run early to look.
  con_.push_key_at(1000, 'k');
  inst_.send_at(1100, frame("D 01 295.50 4999.875") + "\r\n");
  inst_.send_at(1150, frame("D 02  77.25 12000.500") + "\r\n");
  con_.push_key_at(1300, 0x1B);
  // One millisecond before the key, the prompt must still be up and just the four setup commands
  // sent; G has to wait for the key.
  look_at(999, [this] {
    EXPECT_EQ(window(10),
              (std::vector<std::string>{"Contact", "Data Mode", "ROM is GOOD!", "RAM is GOOD!", "DATA is GOOD!",
                                        "Serial Number   : TX-04127", "Unit Name       : LAB-2",
                                        "Max Temperature : 400.00", " 1:  \"INLET   \"", " 2:  \"OUTLET  \""}));
    EXPECT_EQ(trimmed(22), "         PRESS ANY KEY TO CONTINUE");
    EXPECT_EQ(inst_.payloads(), (std::vector<std::string>{"?",
                                                          "\x1B"
                                                          "D",
                                                          "X", "D"}));
  });
  DEMO();
  EXPECT_EQ(inst_.payloads(), (std::vector<std::string>{"?",
                                                        "\x1B"
                                                        "D",
                                                        "X", "D", "G", "K00", "H"}));
  // The setup text is gone from the window by now: GO is in its first row, and the readings stand
  // between it and HALT in order of arrival.
  EXPECT_EQ(window(5), (std::vector<std::string>{"GO", " 1:   295.50 K     4999.875 Hz",
                                                 " 2:    77.25 K    12000.500 Hz", "HALT", ""}));
  EXPECT_GE(sent_at("G"), 1000);
  EXPECT_GE(sent_at("K00"), 1300);
  EXPECT_FALSE(SEROPEN);
  EXPECT_FALSE(line_.dtr());
  // The port is closed, then one second passes before the program ends.
  EXPECT_NEAR(con_.now_ms() - inst_.frames().back().at_ms, 1000 + 10 + 20, 15);
}

// No key is scheduled, so the run must end by itself without a prompt, and the settings request
// "D" must not follow the bad status.
TEST_F(DemoTest, FailedSelfTestSendsNothingMore) {
  self_test_ = "010";
  DEMO();
  EXPECT_EQ(window(6), (std::vector<std::string>{"Contact", "Data Mode", "ROM is GOOD!", "RAM is BAD!",
                                                 "DATA is GOOD!", ""}));
  EXPECT_EQ(inst_.payloads(), (std::vector<std::string>{"?",
                                                        "\x1B"
                                                        "D",
                                                        "X"}));
  EXPECT_FALSE(SEROPEN);
  EXPECT_NEAR(con_.now_ms() - inst_.frames().back().at_ms, 1000 + 10 + 20, 15);
}

struct FlagCase {
  std::string digits, rom, ram, data;
};

class DemoFlagTest : public DemoTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(DemoFlagTest, EachBadFlagHasItsLine) {
  self_test_ = GetParam().digits;
  DEMO();
  EXPECT_EQ(window(5),
            (std::vector<std::string>{"Contact", "Data Mode", GetParam().rom, GetParam().ram, GetParam().data}));
  EXPECT_EQ(inst_.payloads().back(), "X");
}

// The 777 case shows that a digit other than 1 counts as bad as well.
INSTANTIATE_TEST_SUITE_P(Flags, DemoFlagTest,
                         ::testing::Values(FlagCase{"100", "ROM is BAD!", "RAM is GOOD!", "DATA is GOOD!"},
                                           FlagCase{"001", "ROM is GOOD!", "RAM is GOOD!", "DATA is BAD!"},
                                           FlagCase{"777", "ROM is BAD!", "RAM is BAD!", "DATA is BAD!"}));

TEST_F(DemoTest, KeyPressedBeforeThePromptIsThrownAway) {
  // The single silence is used up by the first "X"; the repeat gets the usual good status. Were
  // the key typed at 500 ms kept, it would answer the prompt as soon as it appeared and G would go
  // out long before 4000.
  overrides_["X"] = {""};      // the first status request goes unanswered
  con_.push_key_at(500, 'x');  // typed while the program waits for the status
  con_.push_key_at(4000, 'k');
  con_.push_key_at(4100, 0x1B);
  DEMO();
  EXPECT_GE(sent_at("G"), 4000);
}

TEST_F(DemoTest, AllTwelveLabelsPutThePromptOverChannelTwelve) {
  labels_.clear();
  // Each name has seven characters, so with its NUL it fits the nine bytes, and record() pads it
  // to eight: hence the blank before the closing quote.
  for (int i = 1; i <= 12; ++i) {
    char b[9];
    std::snprintf(b, sizeof b, "CHAN-%02d", i);
    labels_.push_back(b);
  }
  keys_at_two_seconds();
  // Eight setup rows fill screen rows 3 to 10, so channel n is on row 10 + n and channel 12 lands
  // on the prompt's row 22. The prompt starts after nine columns, which leaves the nine characters
  // 12:  "CHA in front of it.
  look_at(1999, [this] {
    EXPECT_EQ(trimmed(21), "11:  \"CHAN-11 \"");
    EXPECT_EQ(trimmed(22), "12:  \"CHAPRESS ANY KEY TO CONTINUE");
    EXPECT_EQ(trimmed(23), "");
  });
  DEMO();
}

TEST_F(DemoTest, BlankLabelsAreNotListed) {
  labels_ = {"", "", "PUMP"};
  keys_at_two_seconds();
  // Channel 3 takes row 11, the first label row: a blank label is skipped without leaving a gap,
  // and the channel keeps its own number.
  look_at(1999, [this] {
    EXPECT_EQ(trimmed(11), " 3:  \"PUMP    \"");
    EXPECT_EQ(trimmed(12), "");
  });
  DEMO();
}

TEST_F(DemoTest, NoLabelsNoChannelLines) {
  labels_.clear();
  keys_at_two_seconds();
  look_at(1999, [this] {
    EXPECT_EQ(trimmed(10), "Max Temperature : 400.00");
    // The loop stops at 21 because row 22 holds the prompt.
    for (int y = 11; y <= 21; ++y) EXPECT_EQ(trimmed(y), "") << y;
  });
  DEMO();
}

TEST_F(DemoTest, KillAndHaltRepeatUntilR0WhileDataStillShows) {
  // With the usual R0 after the scripted answers, K00 goes out three times and H twice. The
  // reading comes at 2500 ms, well after Esc at 1100, and must still get its row above HALT.
  overrides_["K00"] = {"R1", ""};  // refused, then silent, then accepted
  overrides_["H"] = {"R"};
  con_.push_key_at(1000, 'k');
  con_.push_key_at(1100, 0x1B);
  inst_.send_at(2500, frame("D 05 300.00 1000.000") + "\r\n");
  DEMO();
  EXPECT_EQ(inst_.payloads(), (std::vector<std::string>{"?",
                                                        "\x1B"
                                                        "D",
                                                        "X", "D", "G", "K00", "K00", "K00", "H", "H"}));
  EXPECT_EQ(window(3), (std::vector<std::string>{"GO", " 5:   300.00 K     1000.000 Hz", "HALT"}));
}

TEST_F(DemoTest, ContactIsRetriedWhileTheInstrumentIsSilent) {
  // Two silences cost about 2000 ms each, while the wrong reply R0 brings the next try within 100
  // ms. The bad self-test then ends the run without any key.
  overrides_["?"] = {"", "", "R0", "!"};
  self_test_ = "100";
  DEMO();
  std::vector<long> times;
  for (const auto& f : inst_.frames())
    if (f.text == frame("?")) times.push_back(f.at_ms);
  // Stops the test here on a wrong count, as the lines below index up to times[3].
  ASSERT_EQ(times.size(), 4u);
  EXPECT_NEAR(times[1] - times[0], 2000, 30);
  EXPECT_NEAR(times[2] - times[1], 2000, 30);
  EXPECT_LT(times[3] - times[2], 100);  // a wrong reply: sent again at once
  EXPECT_EQ(trimmed(3), "Contact");
}

}  // namespace
