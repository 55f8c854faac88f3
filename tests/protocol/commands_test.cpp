/*
 * Checks that a host command sends its frame and repeats that same frame until a reply it accepts
 * comes back. A test first loads script() with the instrument's replies, then runs the command,
 * since the instrument answers while the command is still waiting. Afterwards it compares the
 * frames that went out on line_, the reply left in S and the time taken on con_'s virtual clock.
 * STATUS also decodes its reply into three flags.
 */
#include "commands.h"

#include <functional>

#include "protocol_fixture.h"
#include "setup.h"
#include "transaction.h"

namespace {

using testing_support::frame;

class CommandsTest : public ProtocolTest {
 protected:
  // The instrument answers each valid frame with the next reply of REPLIES;
  // "" stands for silence.
  void script(std::vector<std::string> replies) {
    // The lambda owns both the replies and the counter, so every script() call starts again at the
    // first reply. Once the list is used up, the instrument stays silent.
    inst_.respond = [replies, n = std::size_t{0}](const std::string&) mutable {
      const std::string r = n < replies.size() ? replies[n] : "";
      ++n;
      return r.empty() ? std::vector<std::string>{} : std::vector<std::string>{r};
    };
  }
};

struct CommandCase {
  const char* name;
  std::function<void()> run;
  std::string wire;     // frame on the line, without the CR
  std::string refused;  // a reply that makes it send again
  std::string accepted;
};

TEST_F(CommandsTest, EachCommandRepeatsUntilItsReply) {
  bool rom, ram, data;
  // The pairs show how much of a reply counts: SENDKILL refuses "R" but takes "R0 and more", while
  // LOADSETUPDATA is content with a bare "R".
  const CommandCase cases[] = {
      {"SENDQUERRY", SENDQUERRY, "?C7BC", "R0", "!"},
      {"SETDATAMODE", SETDATAMODE,
       "\x1B"
       "DD7C9",
       "R1", "R0"},
      {"STATUS", [&] { STATUS(rom, ram, data); }, "XDBFD", "!", "R000"},
      {"DO_GO", DO_GO, "G3823", "R1", "R0"},
      {"SENDKILL", [] { SENDKILL(0); }, "K00DE9A", "R", "R0 and more"},
      {"DO_HALT", DO_HALT, "HC9CC", "!", "R0"},
      {"LOADSETUPDATA", LOADSETUPDATA, "D0840", "!", "R"},
  };
  for (const auto& c : cases) {
    line_.clear_sent();
    // The third reply is there for a command that fails to stop at the accepted one: it would send
    // a third frame and break the comparison of two.
    script({c.refused, c.accepted, "!"});
    const long start = con_.now_ms();
    c.run();
    EXPECT_EQ(line_.sent(), c.wire + "\r" + c.wire + "\r") << c.name;
    EXPECT_EQ(S.str(), frame(c.accepted)) << c.name;
    // A wrong reply is answered at once, not after the 2-second wait.
    EXPECT_LT(con_.now_ms() - start, 200) << c.name;
  }
}

TEST_F(CommandsTest, SilenceRepeatsAboutEveryTwoSeconds) {
  script({"", "", "!"});
  SENDQUERRY();
  const auto& f = inst_.frames();
  ASSERT_EQ(f.size(), 3u);
  for (const auto& fr : f) EXPECT_EQ(fr.text, "?C7BC");
  EXPECT_NEAR(f[1].at_ms - f[0].at_ms, 2000, 50);
  EXPECT_NEAR(f[2].at_ms - f[1].at_ms, 2000, 50);
}

TEST_F(CommandsTest, KillPutsTheChannelInTwoDigits) {
  const std::pair<int, std::string> cases[] = {{0, "K00"}, {5, "K05"}, {12, "K12"}, {100, "K100"}};
  for (const auto& [chnl, payload] : cases) {
    line_.clear_sent();
    script({"R0"});
    SENDKILL(static_cast<std::uint8_t>(chnl));
    EXPECT_EQ(line_.sent(), frame(payload) + "\r");
  }
}

TEST_F(CommandsTest, StatusFlags) {
  // A bare "R" is followed directly by its check digits, so the flags are read from those. As
  // "RX0Z" shows, any character but '0' counts as true.
  const std::string r_alone = frame("R");  // digits 2..4 are check digits
  struct Case {
    std::string reply;
    bool rom, ram, data;
  } cases[] = {
      {"R000", false, false, false},
      {"R010", false, true, false},
      {"R100", true, false, false},
      {"R001", false, false, true},
      {"R111", true, true, true},
      {"RX0Z", true, false, true},
      {"R", r_alone[1] != '0', r_alone[2] != '0', r_alone[3] != '0'},
  };
  for (const auto& c : cases) {
    script({c.reply});
    // Starting from true proves that STATUS writes the false flags too.
    bool rom = true, ram = true, data = true;
    STATUS(rom, ram, data);
    EXPECT_EQ(rom, c.rom) << c.reply;
    EXPECT_EQ(ram, c.ram) << c.reply;
    EXPECT_EQ(data, c.data) << c.reply;
  }
}

TEST_F(CommandsTest, DataLinesShowDuringCommandRetries) {
  script({"", "R0"});
  // At 500 ms the command is still waiting after its first frame, so the data line must be printed
  // without counting as the reply; the second frame then gets "R0".
  inst_.send_at(500, frame("D 04 300.00 1000.000") + "\r\n");
  DO_HALT();
  EXPECT_EQ(row(1), " 4:   300.00 K     1000.000 Hz");
  EXPECT_EQ(inst_.frames().size(), 2u);
}

}  // namespace
