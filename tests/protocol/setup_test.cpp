/*
 * Checks how the setup record, the reply to the "D" command, is cut into the global setup fields
 * by fixed character positions. full_record() builds a complete record, a test overwrites or
 * shortens parts of it, and load() has the fake instrument return it while LOADSETUPDATA() runs.
 * The globals are then compared with the values expected at those positions. What is cut up is the
 * whole framed line in S, so in a short record the check digits land inside a field.
 */
#include "setup.h"

#include <cstdio>

#include "protocol_fixture.h"
#include "transaction.h"

namespace {

using testing_support::frame;

// A 240-character record whose every field is told apart by its channel.
std::string full_record() {
  // The positions in the comments below count from 1 with this 'R' as the first, while the
  // replace() and substr() offsets in the tests count from 0: position 18 is offset 17.
  std::string r = "R";
  r += "SN 12345";  // 2-9
  r += "UNIT-A  ";  // 10-17
  r += "400.00";    // 18-23
  r += "C";         // 24
  for (int i = 1; i <= 12; ++i) {
    char b[3];
    // Both hex digits are the channel number, so channel 3 gives 3 * 16 + 3 = 51, written "33". A
    // field read from a neighbour's position shows up at once.
    std::snprintf(b, sizeof b, "%02X", i * 16 + i);  // 11, 22, ... CC
    r += b;
  }
  for (int i = 1; i <= 12; ++i) {
    char b[9];
    std::snprintf(b, sizeof b, "LABEL%03d", i);
    r += b;
  }
  for (int i = 1; i <= 12; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02d", i + 10);  // 11 .. 22
    r += b;
  }
  for (int i = 1; i <= 12; ++i) {
    char b[7];
    std::snprintf(b, sizeof b, "TC%04d", i);
    r += b;
  }
  return r;
}

class SetupTest : public ProtocolTest {
 protected:
  void load(const std::string& reply) {
    // Only the payload "D" is answered; any other command would meet silence.
    inst_.respond = [reply](const std::string& p) {
      return p == "D" ? std::vector<std::string>{reply} : std::vector<std::string>{};
    };
    LOADSETUPDATA();
  }
};

TEST_F(SetupTest, FullRecordFillsEveryField) {
  const std::string rec = full_record();
  ASSERT_EQ(rec.size(), 240u);
  load(rec);
  // 240 characters of payload and four check digits.
  EXPECT_EQ(S.length(), 244);
  EXPECT_EQ(SERIALNUM.str(), "SN 12345");
  EXPECT_EQ(UNITNAME.str(), "UNIT-A  ");
  EXPECT_DOUBLE_EQ(MAXTEMP, 400.0);
  EXPECT_EQ(LINETERM, 'C');
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(CHNLTYPE[i], i * 16 + i) << i;
    char b[9];
    std::snprintf(b, sizeof b, "LABEL%03d", i);
    EXPECT_EQ(CHNLLABEL[i].str(), b) << i;
    // The two-digit field counts tenths: channel 1 holds "11" and reads 1.1.
    EXPECT_DOUBLE_EQ(TRATE[i], (i + 10) / 10.0) << i;
    std::snprintf(b, sizeof b, "TC%04d", i);
    EXPECT_EQ(TCONST[i].str(), b) << i;
  }
  // Channel 12 from its own positions.
  EXPECT_EQ(rec.substr(46, 2), "CC");
  // Offsets are the start of the block plus 11 fields: 48 + 11 * 8 = 136 for the label, and
  // likewise 24 + 22, 144 + 22 and 168 + 66 for the others.
  EXPECT_EQ(rec.substr(136, 8), "LABEL012");
  EXPECT_EQ(rec.substr(166, 2), "22");
  EXPECT_EQ(rec.substr(234, 6), "TC0012");
}

TEST_F(SetupTest, NumberFields) {
  struct Case {
    std::string maxtemp, trate;
    double want_max, want_rate;
  } cases[] = {
      {"400.00", "25", 400, 2.5}, {" 77.5 ", "07", 0, 0.7},  // trailing blank: not a number
      {"  77.5", "  ", 77.5, 0},  {"abcdef", "$A", 0, 1.0}, {"-1E+02", "-5", -100, -0.5},
  };
  // A field that is no number gives 0, but leading blanks, exponents and a "$" hex prefix are
  // read: "$A" is 10 tenths, so 1.0.
  for (const auto& c : cases) {
    std::string rec = full_record();
    rec.replace(17, 6, c.maxtemp);
    rec.replace(144, 2, c.trate);
    load(rec);
    EXPECT_DOUBLE_EQ(MAXTEMP, c.want_max) << c.maxtemp;
    EXPECT_DOUBLE_EQ(TRATE[1], c.want_rate) << c.trate;
  }
}

TEST_F(SetupTest, TypeFieldThatIsNotHexReadsZero) {
  std::string rec = full_record();
  // Lower-case hex digits are refused as well, so "7f" reads 0 and not 127.
  rec.replace(24, 2, "7f");
  rec.replace(26, 2, "G1");
  rec.replace(28, 2, "  ");
  load(rec);
  EXPECT_EQ(CHNLTYPE[1], 0);
  EXPECT_EQ(CHNLTYPE[2], 0);
  EXPECT_EQ(CHNLTYPE[3], 0);
  EXPECT_EQ(CHNLTYPE[4], 0x44);
}

TEST_F(SetupTest, BlankLabelsStayEightBlanks) {
  std::string rec = full_record();
  rec.replace(48, 8, "        ");
  load(rec);
  EXPECT_EQ(CHNLLABEL[1].str(), "        ");
  EXPECT_EQ(CHNLLABEL[2].str(), "LABEL002");
}

TEST_F(SetupTest, ShortReplyLeavesLaterFieldsShortOrEmpty) {
  // 100 payload characters: the labels end in the check digits, then nothing.
  const std::string rec = full_record().substr(0, 100);
  load(rec);
  const std::string text = frame(rec);                // what S holds: 104 characters
  // Label 7 starts at offset 48 + 6 * 8 = 96, so it takes the last four payload characters and
  // then the four check digits.
  EXPECT_EQ(CHNLLABEL[7].str(), text.substr(96, 8));  // 97-104: ends in the digits
  EXPECT_EQ(CHNLLABEL[8].str(), "");
  EXPECT_EQ(CHNLLABEL[12].str(), "");
  EXPECT_DOUBLE_EQ(TRATE[1], 0);
  EXPECT_EQ(TCONST[1].str(), "");
}

TEST_F(SetupTest, VeryShortReply) {
  load("R12");  // "R12" and four check digits: 7 characters
  const std::string text = frame("R12");
  // The serial number would span eight characters, but only six follow the 'R': "12" and the check
  // digits.
  EXPECT_EQ(SERIALNUM.str(), text.substr(1));
  EXPECT_EQ(UNITNAME.str(), "");
  EXPECT_DOUBLE_EQ(MAXTEMP, 0);
  EXPECT_EQ(LINETERM, 0);  // nothing at position 24
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(CHNLTYPE[i], 0);
    EXPECT_EQ(CHNLLABEL[i].str(), "");
  }
}

}  // namespace
