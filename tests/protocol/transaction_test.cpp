/*
 * Checks one command exchange: SENDCMDWAITRSP frames the text in S, sends it, polls the line every
 * 10 ms and puts the reply back into S. Data lines met on the way go to the screen and invalid
 * ones are dropped.
 */
#include "transaction.h"

#include "protocol_fixture.h"

namespace {

using testing_support::frame;

class TransactionTest : public ProtocolTest {};

TEST_F(TransactionTest, ReplyComesBackInS) {
  inst.respond = [](const std::string& p) {
    return p == "?" ? std::vector<std::string>{"!"} : std::vector<std::string>{};
  };
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
  EXPECT_EQ(line.sent(), "?C7BC\r");
}

TEST_F(TransactionTest, SilenceGivesFiveBlanksAfterTwoHundredPolls) {
  const long start = con.now_ms();
  // S is both command and result, so it has to be set again before another call.
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), "     ");
  // 200 polls of 10 ms each.
  EXPECT_EQ(con.now_ms() - start, 2000);
}

TEST_F(TransactionTest, DataLinesArePrintedWhileWaiting) {
  line.feed(frame("D 01 295.50 4999.875") + "\r\n" + frame("D 02 296.00 5000.000") + "\r\n" +
            frame("R0") + "\r\n");
  const long start = con.now_ms();
  S = "G";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("R0"));
  EXPECT_EQ(con.now_ms() - start, 30);  // one line per 10 ms poll: the reply in the third
  EXPECT_EQ(row(1), " 1:   295.50 K     4999.875 Hz");
  EXPECT_EQ(row(2), " 2:   296.00 K     5000.000 Hz");
}

TEST_F(TransactionTest, InvalidLinesAreDropped) {
  inst.respond = [](const std::string&) { return std::vector<std::string>{}; };
  line.feed("!C7BD\r\n");                      // wrong check
  line.feed("R0" + frame("R0").substr(2) + "x\r");  // junk after the digits
  line.feed("\r\n");                           // empty
  line.feed(frame("!") + "\r\n");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
  EXPECT_EQ(row(1), "");  // nothing printed
}

TEST_F(TransactionTest, LineAlreadyWaitingIsTakenAsTheReply) {
  inst.send_line("R1");
  inst.respond = [](const std::string&) { return std::vector<std::string>{"!"}; };
  S = "?";
  SENDCMDWAITRSP(S);
  // The waiting R1 wins over the "!" that answers this command: a reply is not matched to the
  // command it belongs to.
  EXPECT_EQ(S.str(), frame("R1"));
}

TEST_F(TransactionTest, ReplyAfterTheLastPollIsLeftForLater) {
  // The first wait ends at 2000 ms, so this reply comes 5 ms too late for it and is found by the
  // second call.
  inst.send_at(2005, frame("!") + "\r");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), "     ");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
}

}  // namespace
