// The check of the instrument after the port was taken again, inside the
// whole run on the scripted line: a reopen is played by the test (the hook,
// then the check at a wait point, as the run watch does it), and the fake
// instrument answers with the serial number of whichever instrument is on
// the line at the time.
#include "reopen_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clock_events.h"
#include "com1.h"
#include "demo.h"
#include "fake_instrument.h"
#include "readings.h"
#include "ser.h"
#include "take_up.h"

namespace {

using readings::Phase;
using testing_support::frame;

std::string record(const std::string& serial) {
  std::string r = "R" + serial + "LAB-2   " + "400.00" + "C";
  for (int i = 0; i < 12; ++i) r += "01";
  r += "INLET   OUTLET  ";
  r += std::string(80, ' ');
  for (int i = 0; i < 12; ++i) r += "25";
  for (int i = 0; i < 12; ++i) r += "K1.000";
  return r;
}

std::string data(int channel, const char* kelvin) {
  char text[32];
  std::snprintf(text, sizeof text, "D %02d %6s 1000.000", channel, kelvin);
  return frame(text) + "\r\n";
}

struct PhaseLog final : readings::Sink {
  std::vector<Phase> phases;
  void on_reading(const readings::Reading&, const readings::Setup*) override {}
  void on_phase(Phase p) override { phases.push_back(p); }
};

class ReopenCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    readings::reset();
    readings::add_sink(&log_);
    inst_.respond = [this](const std::string& p) -> std::vector<std::string> {
      if (p == "?") return {"!"};
      if (p ==
          "\x1B"
          "D")
        return {"R0"};
      if (p == "X") return {"R000"};
      if (p == "D") return {record(serial_)};
      return {"R0"};
    };
    reopen::set_line({[this] { return reopens_; }, [this](std::uint64_t n) { refused_.push_back(n); },
                      [this](const std::string& text) { reports_.push_back(text); }});
  }
  void TearDown() override {
    reopen::set_line({});
    readings::reset();
    EXPECT_EQ(events_.pending(), 0) << "an event of the test never came";
  }
  // FN runs once, when the virtual clock reaches AT_MS; a check it starts
  // runs there, as at a wait point of the run.
  void at(long at_ms, std::function<void()> fn) { events_.at(at_ms, std::move(fn)); }
  // A reopen as the line reports it, then the wait point's check.
  void reopen(const std::string& now_serial) {
    serial_ = now_serial;
    ++reopens_;
    reopen::hook(false);
    reopen::check();
  }
  std::vector<std::string> window(int n) const {
    std::vector<std::string> out;
    for (int y = 3; y < 3 + n; ++y) out.push_back(testing_support::trimmed_row(con_, y));
    return out;
  }
  std::vector<std::string> sent_after_setup() const {
    const auto all = inst_.payloads();
    return std::vector<std::string>(all.begin() + 4, all.end());
  }

  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_, false};
  testing_support::FakeInstrument inst_{line_, con_};
  PhaseLog log_;
  std::string serial_ = "TX-04127";
  std::uint64_t reopens_ = 0;
  std::vector<std::uint64_t> refused_;
  std::vector<std::string> reports_;
  testing_support::ClockEvents events_{con_};
};

// The same instrument behind the port: asked once, its lines during the
// check held back, started again as at the first start (it may have lost
// its power meanwhile), and the run goes on as before.
TEST_F(ReopenCheckTest, TheSameInstrumentIsAskedOnceAndStartedAgain) {
  con_.push_key_at(1000, 'k');
  inst_.send_at(1100, data(1, "295.50"));
  at(1200, [this] {
    inst_.send_at(1205, data(2, "999.99"));  // comes in while the check asks
    reopen("TX-04127");
    EXPECT_FALSE(readings::holding_back());
  });
  inst_.send_at(2000, data(3, "4.18"));
  con_.push_key_at(2100, 0x1B);
  DEMO();
  EXPECT_EQ(sent_after_setup(), (std::vector<std::string>{"G", "?", "D",
                                                          "\x1B"
                                                          "D",
                                                          "X", "G", "K00", "H"}));
  EXPECT_EQ(window(4), (std::vector<std::string>{"GO", " 1:   295.50 K     1000.000 Hz",
                                                 " 3:     4.18 K     1000.000 Hz", "HALT"}));
  const auto s = readings::snapshot();
  EXPECT_EQ(s.counters.data_lines, 3u);
  EXPECT_EQ(s.counters.held_lines, 1u);
  EXPECT_EQ(s.channels.size(), 2u) << "the held line was served";
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(refused_.empty());
  EXPECT_EQ(std::count(log_.phases.begin(), log_.phases.end(), Phase::wrong_instrument), 0);
}

// Another instrument: one report, its own phase, the device refused, its
// data never shown, until the run's instrument is back behind the port.
TEST_F(ReopenCheckTest, AnotherInstrumentIsRefusedAndHeldBackUntilTheFirstIsBack) {
  con_.push_key_at(1000, 'k');
  inst_.send_at(1100, data(1, "295.50"));
  at(1200, [this] {
    for (long t = 1210; t < 1800; t += 50) inst_.send_at(t, data(4, "999.99"));
    reopen("TX-99999");
  });
  at(1500, [this] {
    EXPECT_EQ(readings::current_phase(), Phase::wrong_instrument);
    EXPECT_EQ(refused_, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(reopen::waiting_text(), "another instrument (TX-99999) was on the port in place of TX-04127");
  });
  at(1900, [this] {  // the first instrument is back
    serial_ = "TX-04127";
    ++reopens_;
  });
  inst_.send_at(2500, data(3, "4.18"));
  con_.push_key_at(2600, 0x1B);
  DEMO();
  EXPECT_EQ(sent_after_setup(), (std::vector<std::string>{"G", "?", "D", "?", "D",
                                                          "\x1B"
                                                          "D",
                                                          "X", "G", "K00", "H"}));
  EXPECT_EQ(window(4), (std::vector<std::string>{"GO", " 1:   295.50 K     1000.000 Hz",
                                                 " 3:     4.18 K     1000.000 Hz", "HALT"}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0],
            "another instrument answered after the port came back: serial number TX-99999, not "
            "TX-04127; its data is held back until TX-04127 is back");
  const auto s = readings::snapshot();
  EXPECT_EQ(s.counters.held_lines, 12u);
  EXPECT_EQ(s.counters.data_lines - s.counters.held_lines, 2u);
  EXPECT_EQ(s.setup->serial, "TX-04127") << "the other record was taken for the run's";
  EXPECT_EQ(log_.phases,
            (std::vector<Phase>{Phase::data_mode, Phase::self_test, Phase::setup, Phase::prompt, Phase::acquiring,
                                Phase::wrong_instrument, Phase::acquiring, Phase::stopping, Phase::halted}));
}

// At the prompt the check comes before "G": data mode and the self-tests go
// again, and the start only to the run's own instrument.
TEST_F(ReopenCheckTest, AtThePromptTheCheckComesBeforeTheStart) {
  at(800, [this] { reopen("TX-04127"); });
  con_.push_key_at(1500, 'k');
  con_.push_key_at(1600, 0x1B);
  DEMO();
  EXPECT_EQ(sent_after_setup(), (std::vector<std::string>{"?", "D",
                                                          "\x1B"
                                                          "D",
                                                          "X", "G", "K00", "H"}));
}

// During the stop the kill is sent again only once the instrument is known
// to be the same: what went to the port before it came back was lost.
TEST_F(ReopenCheckTest, DuringTheStopTheKillGoesAgainAfterTheCheck) {
  bool first_kill = true;
  inst_.respond = [this, &first_kill](const std::string& p) -> std::vector<std::string> {
    if (p == "K00" && first_kill) {
      first_kill = false;
      return {};  // sent to the port as it went
    }
    if (p == "?") return {"!"};
    if (p == "X") return {"R000"};
    if (p == "D") return {record(serial_)};
    return {"R0"};
  };
  con_.push_key_at(1000, 'k');
  con_.push_key_at(1100, 0x1B);
  at(1300, [this] {
    EXPECT_EQ(readings::current_phase(), Phase::stopping);
    reopen("TX-04127");
  });
  DEMO();
  EXPECT_EQ(sent_after_setup(), (std::vector<std::string>{"G", "K00", "?", "D", "K00", "H"}));
  EXPECT_EQ(window(2), (std::vector<std::string>{"GO", "HALT"}));
}

// The instrument came back with a failed self-test: the run ends there, as
// at the first start, and nothing is started.
TEST_F(ReopenCheckTest, AFailedSelfTestWhenStartedAgainEndsTheRunUnstarted) {
  std::vector<Phase> ended;
  take_up::set_line({{}, [&ended](Phase p) { ended.push_back(p); }, {}});
  con_.push_key_at(1000, 'k');
  at(1200, [this] {
    inst_.respond = [this](const std::string& p) -> std::vector<std::string> {
      if (p == "?") return {"!"};
      if (p == "X") return {"R010"};
      if (p == "D") return {record(serial_)};
      return {"R0"};
    };
    reopen("TX-04127");
  });
  con_.push_key_at(1500, 0x1B);
  DEMO();
  take_up::reset();
  EXPECT_EQ(ended, (std::vector<Phase>{Phase::self_test_failed}));
  const auto sent = sent_after_setup();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5), (std::vector<std::string>{"G", "?", "D",
                                                                                                "\x1B"
                                                                                                "D",
                                                                                                "X"}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "G"), 1) << "started again after a failed self-test";
  ASSERT_TRUE(readings::snapshot().self_test);
  EXPECT_FALSE(readings::snapshot().self_test->ram_ok);
}

// After a silence on the same port another instrument answers: one line,
// its own phase, its data held back, and it is asked again at the commands'
// pace (not in a loop) until the run's instrument is back, which is then
// started again. (A silence bound of 1 ns makes the watch's look at 1.2 s
// find the silence there, on the virtual clock.)
TEST_F(ReopenCheckTest, AfterASilenceAnotherInstrumentIsAskedAtThePaceUntilTheFirstIsBack) {
  std::vector<std::pair<bool, std::string>> said;
  take_up::set_line({[&said](bool warning, const std::string& text) { said.emplace_back(warning, text); },
                     {},
                     [this] { return reopens_; }});
  con_.push_key_at(1000, 'k');
  inst_.send_at(1100, data(1, "295.50"));
  at(1200, [this] {
    serial_ = "TX-99999";
    for (long t = 1250; t < 5000; t += 100) inst_.send_at(t, data(4, "999.99"));
    take_up::set_silence(1);
    take_up::at_wait();  // runs the re-contact, until the first instrument is back
  });
  at(5000, [this] { serial_ = "TX-04127"; });
  at(9000, [] { EXPECT_EQ(readings::current_phase(), Phase::acquiring); });
  inst_.send_at(9100, data(3, "4.18"));
  con_.push_key_at(9200, 0x1B);
  DEMO();
  take_up::reset();

  auto sent = sent_after_setup();
  ASSERT_GE(sent.size(), 8u);
  EXPECT_EQ(sent.front(), "G");
  EXPECT_EQ(std::vector<std::string>(sent.end() - 5, sent.end()),
            (std::vector<std::string>{"\x1B"
                                      "D",
                                      "X", "G", "K00", "H"}));
  const std::vector<std::string> asked(sent.begin() + 1, sent.end() - 5);
  const auto queries = std::count(asked.begin(), asked.end(), "?");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "D"), queries);
  EXPECT_GE(queries, 2);
  EXPECT_LE(queries, 3) << "asked faster than every 2 s";
  EXPECT_EQ(window(4), (std::vector<std::string>{"GO", " 1:   295.50 K     1000.000 Hz",
                                                 " 3:     4.18 K     1000.000 Hz", "HALT"}));
  ASSERT_EQ(said.size(), 3u);
  EXPECT_TRUE(said[0].first);
  EXPECT_EQ(said[0].second.rfind("no data for ", 0), 0u) << said[0].second;
  EXPECT_EQ(said[1],
            std::make_pair(true, std::string("another instrument answered after the silence: serial number "
                                             "TX-99999, not TX-04127; its data is held back until TX-04127 "
                                             "is back")));
  EXPECT_FALSE(said[2].first);
  EXPECT_EQ(said[2].second.rfind("TX-04127 taken up again after ", 0), 0u)
      << "the lines meanwhile were the other one's: " << said[2].second;
  const auto s = readings::snapshot();
  EXPECT_EQ(s.setup->serial, "TX-04127");
  EXPECT_EQ(s.counters.data_lines - s.counters.held_lines, 2u);
  EXPECT_EQ(log_.phases, (std::vector<Phase>{Phase::data_mode, Phase::self_test, Phase::setup, Phase::prompt,
                                             Phase::acquiring, Phase::silent, Phase::wrong_instrument,
                                             Phase::acquiring, Phase::stopping, Phase::halted}));
}

// Data that comes back by itself while the instrument is asked: held back
// until it is known and started again, and said so once.
TEST_F(ReopenCheckTest, DataBackByItselfIsHeldUntilKnownAndSaid) {
  std::vector<std::pair<bool, std::string>> said;
  take_up::set_line({[&said](bool warning, const std::string& text) { said.emplace_back(warning, text); },
                     {},
                     [this] { return reopens_; }});
  con_.push_key_at(1000, 'k');
  at(1200, [this] {
    inst_.send_at(1201, data(2, "300.00"));  // before the answer to "?"
    take_up::set_silence(1);
    take_up::at_wait();
  });
  inst_.send_at(1500, data(3, "4.18"));
  con_.push_key_at(1600, 0x1B);
  DEMO();
  take_up::reset();
  EXPECT_EQ(sent_after_setup(), (std::vector<std::string>{"G", "?", "D",
                                                          "\x1B"
                                                          "D",
                                                          "X", "G", "K00", "H"}));
  EXPECT_EQ(window(3), (std::vector<std::string>{"GO", " 3:     4.18 K     1000.000 Hz", "HALT"}));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_FALSE(said[1].first);
  EXPECT_EQ(said[1].second.rfind("data again after ", 0), 0u) << said[1].second;
  EXPECT_NE(said[1].second.find("(TX-04127 came back by itself)"), std::string::npos) << said[1].second;
  EXPECT_EQ(readings::snapshot().counters.held_lines, 1u);
}

// The hook holds data back only where there is something to check: the
// device does not say which one it is, and the run knows its instrument.
TEST(ReopenHook, HoldsBackOnlyWhereTheInstrumentMustBeAsked) {
  const struct {
    Phase phase;
    bool known;
    bool held;
  } cases[] = {
      {Phase::contact, false, false},  {Phase::self_test, false, false}, {Phase::setup, false, false},
      {Phase::prompt, false, true},    {Phase::acquiring, false, true},  {Phase::stopping, false, true},
      {Phase::acquiring, true, false}, {Phase::halted, false, false},    {Phase::signal, false, false},
  };
  for (const auto& c : cases) {
    readings::reset();
    readings::note_phase(c.phase);
    reopen::hook(c.known);
    EXPECT_EQ(readings::holding_back(), c.held) << readings::phase_name(c.phase) << " " << c.known;
  }
  readings::reset();
}

}  // namespace
