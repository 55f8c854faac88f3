/*
 * Feeds argument lists, without a program name, to sim::parse_options and checks both outcomes.
 * For accepted lists the tests read the fields of the result: the instrument's configuration with
 * its faults and channels, the paths, and the command to run. Refused lists sit in a table, and
 * one parameterized test looks for a piece of the UsageError message of each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using Args = std::vector<std::string>;

// An empty argument list is valid: no command, no log, no link. Whoever changes a default value
// has to change it here too.
TEST(Options, NoneGiveTheDefaultInstrumentServingAlone) {
  const auto p = sim::parse_options({});
  EXPECT_TRUE(p.command.empty());
  EXPECT_TRUE(p.log_path.empty());
  EXPECT_TRUE(p.link_path.empty());
  EXPECT_EQ(p.instrument.rate, 12);
  EXPECT_EQ(p.instrument.baud, 9600);
  EXPECT_EQ(p.instrument.end, sim::LineEnd::crlf);
  EXPECT_EQ(p.instrument.faults.self_test, "000");
}

TEST(Options, ValuesTakeBothSpellingsAndLandWhereTheyBelong) {
  // Options alternate between a separate value and one joined by =, so both forms are covered in a
  // single list. --renew is accepted here because --link is given as well; alone it is refused, as
  // the table of bad cases shows.
  const auto p = sim::parse_options({"--serial",
                                     "SN-1",
                                     "--unit=BENCH",
                                     "--max-temp",
                                     "4.2",
                                     "--rate=200",
                                     "--baud",
                                     "0",
                                     "--line-end",
                                     "lf",
                                     "--seed",
                                     "18446744073709551615",
                                     "--self-test",
                                     "010",
                                     "--silent",
                                     "3",
                                     "--wrong-reply=2",
                                     "--bad-crc",
                                     "0.25",
                                     "--noise=1",
                                     "--long-line",
                                     "--log",
                                     "f.log",
                                     "--link=port",
                                     "--renew",
                                     "--type",
                                     "2=a5",
                                     "--trate",
                                     "4=7",
                                     "--tconst=5=K2",
                                     "--profile",
                                     "warmup",
                                     "--profile-time=90.5"});
  const auto& c = p.instrument;
  EXPECT_EQ(c.serial, "SN-1");
  EXPECT_EQ(c.unit, "BENCH");
  EXPECT_DOUBLE_EQ(c.max_temp, 4.2);
  EXPECT_EQ(c.rate, 200);
  EXPECT_EQ(c.baud, 0);
  EXPECT_EQ(c.end, sim::LineEnd::lf);
  // The largest unsigned 64-bit value, so a parser going through a signed type or a double would
  // fail here.
  EXPECT_EQ(c.seed, 18446744073709551615ULL);
  EXPECT_EQ(c.faults.self_test, "010");
  EXPECT_EQ(c.faults.silent, 3);
  EXPECT_EQ(c.faults.wrong_reply, 2);
  EXPECT_DOUBLE_EQ(c.faults.bad_crc, 0.25);
  EXPECT_DOUBLE_EQ(c.faults.noise, 1.0);
  EXPECT_TRUE(c.faults.long_line);
  EXPECT_EQ(p.log_path, "f.log");
  EXPECT_EQ(p.link_path, "port");
  EXPECT_TRUE(p.renew);
  // Channels count from 1 on the command line and from 0 in the array, so 2=a5 lands in
  // channels[1]. The lowercase hex digits are stored as uppercase.
  EXPECT_EQ(c.channels[1].type, "A5");
  EXPECT_EQ(c.channels[3].rate, 7);
  // In --tconst=5=K2 the first = ends the option's name and the second parts channel 5 from its
  // value.
  EXPECT_EQ(c.channels[4].constant, "K2");
  EXPECT_EQ(c.profile, sim::ProfileKind::warmup);
  EXPECT_DOUBLE_EQ(c.profile_seconds, 90.5);
}

TEST(Options, OutageTakesItsStartAndLength) {
  // One value carries both numbers, parted by a comma: the start first, which may be 0, then the
  // length, which may not.
  const auto f = sim::parse_options({"--outage", "20,30.5"}).instrument.faults;
  EXPECT_DOUBLE_EQ(f.outage_at, 20);
  EXPECT_DOUBLE_EQ(f.outage_for, 30.5);
  // Without the option the length is 0, a value that the option itself refuses, so 0 can only mean
  // that no outage was asked for.
  EXPECT_DOUBLE_EQ(sim::parse_options({}).instrument.faults.outage_for, 0);
}

TEST(Options, LabelOptionsApplyInOrder) {
  // Renders the channels as one string, each label followed by a comma and an empty one shown as a
  // dash, so a single comparison also catches a change in a channel that no option named.
  auto labels = [](const Args& a) {
    std::string s;
    for (const auto& ch : sim::parse_options(a).instrument.channels)
      s += (ch.label.empty() ? "-" : ch.label) + ",";
    return s;
  };
  EXPECT_EQ(labels({}), "INLET,OUTLET,COLDHEAD,SHIELD,SAMPLE,MAGNET,-,-,-,-,-,-,");
  // An empty value is allowed and clears the label: 3= turns COLDHEAD into a dash, while channel
  // 7, which has no label by default, gets EXTRA.
  EXPECT_EQ(labels({"--label", "3=", "--label=7=EXTRA"}), "INLET,OUTLET,-,SHIELD,SAMPLE,MAGNET,EXTRA,-,-,-,-,-,");
  // --labels-all names all twelve channels, and the later 12= then empties the last one.
  EXPECT_EQ(labels({"--labels-all", "--label", "12="}),
            "CHAN-01,CHAN-02,CHAN-03,CHAN-04,CHAN-05,CHAN-06,CHAN-07,CHAN-08,CHAN-09,CHAN-10,CHAN-11,-,");
  // Only the first = splits the value, so 2=A=B gives channel 2 the label A=B.
  EXPECT_EQ(labels({"--no-labels", "--label", "2=A=B"}), "-,A=B,-,-,-,-,-,-,-,-,-,-,");
  // The same two kinds of option the other way round: --no-labels comes last and wipes the label
  // set before it.
  EXPECT_EQ(labels({"--label", "2=X", "--no-labels"}), "-,-,-,-,-,-,-,-,-,-,-,-,");
  // A cooldown or a warm-up labels the channels no label option named.
  const std::string cryostat = "INLET,OUTLET,COLDHEAD,SHIELD,SAMPLE,MAGNET,STAGE1,LEADS,PLATE,ROOM,POT,COMPRESS,";
  // The profile replaces no default label here; it fills channels 7 to 12, which are otherwise
  // empty.
  EXPECT_EQ(labels({"--profile", "cooldown"}), cryostat);
  // A channel counts as named even if its label was emptied: 8= keeps LEADS out although the
  // profile comes later, and 2=WATER holds although it comes after the profile. The other ten get
  // the profile's labels.
  EXPECT_EQ(labels({"--label", "8=", "--profile=warmup", "--label", "2=WATER"}),
            "INLET,WATER,COLDHEAD,SHIELD,SAMPLE,MAGNET,STAGE1,-,PLATE,ROOM,POT,COMPRESS,");
  // --no-labels counts as naming every channel, so the profile has none left to fill.
  EXPECT_EQ(labels({"--no-labels", "--profile", "cooldown"}), "-,-,-,-,-,-,-,-,-,-,-,-,");
  // The last profile wins and the cooldown leaves no labels behind, so its labels must not stick
  // as soon as that option is read.
  EXPECT_EQ(labels({"--profile", "cooldown", "--profile", "steady"}),
            "INLET,OUTLET,COLDHEAD,SHIELD,SAMPLE,MAGNET,-,-,-,-,-,-,");
}

TEST(Options, EverythingAfterTheSeparatorIsTheCommand) {
  // The second --rate has a value that would be refused as an option, yet it passes through
  // untouched and the rate stays 5.
  const auto p = sim::parse_options({"--rate", "5", "--", "sh", "-c", "exit 7", "--rate", "x"});
  EXPECT_EQ(p.command, (Args{"sh", "-c", "exit 7", "--rate", "x"}));
  EXPECT_EQ(p.instrument.rate, 5);
}

TEST(Options, HelpAndVersionHaveShortForms) {
  for (const char* help : {"--help", "-h"}) {
    // Help is recognised after other options too, not just as the first argument.
    const auto p = sim::parse_options({"--rate", "5", help});
    EXPECT_TRUE(p.help) << help;
    EXPECT_FALSE(p.version) << help;
  }
  for (const char* version : {"--version", "-V"}) {
    const auto p = sim::parse_options({version});
    EXPECT_TRUE(p.version) << version;
    EXPECT_FALSE(p.help) << version;
  }
  // After the separator they belong to the command.
  EXPECT_FALSE(sim::parse_options({"--", "tambrixole-demo", "-h"}).help);
}

// The list to refuse, and a piece of text its message must contain. Where the piece is just an
// option's name, the test checks that the message blames the right option and leaves the wording
// open.
struct BadCase {
  Args argv;
  const char* says;  // part of the message
};

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedWithAMessage) {
  // A plain EXPECT_THROW would not show the message, hence the try block. An exception of another
  // type is not caught here and fails the test through gtest.
  try {
    sim::parse_options(GetParam().argv);
    // Reached only if parsing did not throw; FAIL records the failure and returns from the test.
    FAIL() << "accepted";
  } catch (const sim::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

// Several cases sit just past a limit: TX-041270 and NINECHARS have 9 characters where 8 are
// allowed, TOOLONG has 7 where 6 are. A value that starts with a dash, as in --baud -1, must be
// taken as the option's value and refused under its name. nan needs its own case because it
// compares false with both ends of a range. Without a name generator gtest numbers the cases, so
// one inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(
        BadCase{{"--bogus"}, "unknown option '--bogus'"}, BadCase{{"-x"}, "unknown option"},
        BadCase{{"stray"}, "unexpected argument 'stray'"}, BadCase{{"--rate"}, "--rate: expected a value"},
        BadCase{{"--rate", "0"}, "--rate: expected a whole number"}, BadCase{{"--rate", "12x"}, "--rate"},
        BadCase{{"--baud", "-1"}, "--baud"}, BadCase{{"--baud", ""}, "--baud"},
        BadCase{{"--serial", "TX-041270"}, "--serial: at most 8"},
        BadCase{{"--unit", "bad\x01"}, "--unit: only printable"}, BadCase{{"--max-temp", "1000"}, "--max-temp"},
        BadCase{{"--max-temp", "-1"}, "--max-temp"}, BadCase{{"--max-temp", "abc"}, "--max-temp"},
        BadCase{{"--label", "13=X"}, "--label: channel must be from 1 to 12"},
        BadCase{{"--label", "0=X"}, "channel must be from 1 to 12"},
        BadCase{{"--label", "X"}, "--label: expected N=VALUE"},
        BadCase{{"--label", "1=NINECHARS"}, "--label: at most 8"},
        BadCase{{"--type", "1=G0"}, "--type: type must be two hex digits"},
        BadCase{{"--type", "1=1"}, "two hex digits"}, BadCase{{"--trate", "1=100"}, "--trate"},
        BadCase{{"--tconst", "1=TOOLONG"}, "--tconst: at most 6"},
        BadCase{{"--line-end", "crcr"}, "--line-end: expected cr, lf or crlf"},
        BadCase{{"--seed", "-1"}, "--seed"}, BadCase{{"--self-test", "01"}, "--self-test"},
        BadCase{{"--self-test", "0 0"}, "--self-test"}, BadCase{{"--silent", "-1"}, "--silent"},
        BadCase{{"--wrong-reply", "x"}, "--wrong-reply"}, BadCase{{"--bad-crc", "1.5"}, "--bad-crc"},
        BadCase{{"--noise", "-0.1"}, "--noise"}, BadCase{{"--noise", "nan"}, "--noise"},
        BadCase{{"--long-line=1"}, "--long-line: takes no value"},
        BadCase{{"--outage", "20"}, "--outage: expected AT,SECONDS"},
        BadCase{{"--outage", "20,0"}, "--outage: expected a number from 0.001 to 86400 for SECONDS"},
        BadCase{{"--outage", "-1,5"}, "--outage: expected a number from 0 to 86400 for AT"},
        BadCase{{"-h=1"}, "-h: takes no value"}, BadCase{{"-v"}, "unknown option '-v'"},
        BadCase{{"-hV"}, "unknown option '-hV'"}, BadCase{{"--log", ""}, "--log"},
        BadCase{{"--renew"}, "--renew: needs --link"},
        BadCase{{"--profile", "hot"}, "--profile: expected cooldown, warmup or steady"},
        BadCase{{"--profile-time", "60"}, "--profile-time: only with --profile cooldown or warmup"},
        BadCase{{"--profile", "cooldown", "--profile-time", "0.5"}, "--profile-time: expected a number"},
        BadCase{{"--replay", "x.log", "--profile", "cooldown"}, "--profile does not go with it"},
        BadCase{{"--"}, "expected a command"}));

}  // namespace
