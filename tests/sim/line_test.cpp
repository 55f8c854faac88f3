/*
 * Checks the framing of a line in both directions, then the cutting of a byte stream into lines.
 * Frames are compared with known wire strings and with reference_frame, and frame_payload must
 * give a payload back only when the digits fit. The assembler runs through a table of chunk lists,
 * which stand for separate reads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "known_frames.h"
#include "line.h"
#include "line_assembler.h"
#include "test_support.h"
#include "text_file.h"

namespace {

using sim_test::reference_frame;

TEST(Frame, CheckDigitsMatchTheLineExamples) {
  // 31C3 is the well-known check value of CRC-16/XMODEM (polynomial 1021, start value 0) for this
  // string; a start value of FFFF would give 29B1.
  EXPECT_EQ(sim::check_digits(sim::crc16("123456789")), "31C3");
  for (const auto& c : testing_support::known_frames) EXPECT_EQ(sim::frame(c.payload), c.wire) << c.payload;
}

TEST(Frame, AgreesWithABitwiseCrcOnEveryByteValue) {
  std::string all;
  // The counter is an int because a char cannot reach 256 to end the loop. The payload includes
  // NUL, CR, LF and the bytes from 80 up, which are negative where char is signed.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(sim::frame(all), reference_frame(all));  // longer than a SERSTRING too
}

TEST(Frame, PayloadOnlyFromFramesWithRightUppercaseDigits) {
  // The \x1B literals are split because a hex escape swallows every hex digit after it, here the
  // D's and the check digits.
  const struct {
    std::string received;
    std::optional<std::string> payload;
  } cases[] = {
      {"?C7BC", "?"},
      {"\x1B"
       "DD7C9",
       "\x1B"
       "D"},
      {"K00DE9A", "K00"},
      {"?C7BD", std::nullopt},  // wrong digit
      {"?c7bc", std::nullopt},  // lowercase digits
      {"?C7B", std::nullopt},   // a digit missing
      {"C7BC", std::nullopt},   // no payload
      {"", std::nullopt},
      {"?C7BC ", std::nullopt},  // trailing blank
      {"?C7GC", std::nullopt},   // not hex
  };
  for (const auto& c : cases) EXPECT_EQ(sim::frame_payload(c.received), c.payload) << shown(c.received);
}

struct AssemblerCase {
  const char* name;
  // Fed in order to one assembler, so a line may start in one chunk and end in a later one.
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class Assembler : public testing::TestWithParam<AssemblerCase> {};

TEST_P(Assembler, CutsLines) {
  sim::LineAssembler a;
  std::vector<std::string> lines;
  // feed has to append to lines, since the result is compared only after the last chunk.
  for (const auto& c : GetParam().chunks) a.feed(c, lines);
  EXPECT_EQ(lines, GetParam().lines);
}

const std::string s255(255, 'a');
const std::string s256(256, 'b');

INSTANTIATE_TEST_SUITE_P(
    Lines, Assembler,
    testing::Values(
        AssemblerCase{"cr", {"?C7BC\r"}, {"?C7BC"}}, AssemblerCase{"lf", {"?C7BC\n"}, {"?C7BC"}},
        AssemblerCase{"crlf_is_one_end", {"?C7BC\r\nG3823\r\n"}, {"?C7BC", "G3823"}},
        AssemblerCase{"empty_lines_yield_nothing", {"\r\r\n\n\r?C7BC\r"}, {"?C7BC"}},
        AssemblerCase{"split_across_reads", {"?C", "7B", "C", "\r", "\nX", "DBFD\n"}, {"?C7BC", "XDBFD"}},
        AssemblerCase{"crlf_split_across_reads", {"?C7BC\r", "\nX\r"}, {"?C7BC", "X"}},
        AssemblerCase{"unterminated_is_held", {"?C7BC"}, {}},
        AssemblerCase{"nul_and_high_bytes_kept", {std::string("\0\xFFq\r", 4)}, {std::string("\0\xFFq", 3)}},
        AssemblerCase{"255_characters_kept", {s255 + "\r"}, {s255}},
        AssemblerCase{"256_characters_dropped_to_the_line_end", {s256 + "\r?C7BC\r"}, {"?C7BC"}},
        AssemblerCase{"overlong_dropped_across_reads", {s256, "more", "tail\n", "XDBFD\r"}, {"XDBFD"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
