/*
 * Checks a single exchange by SENDCMDWAITRSP: it sends the command held in S, polls the line, and
 * leaves either the framed reply or five blanks in S. Data lines that arrive meanwhile are printed
 * on the screen, and invalid lines are skipped. S is both input and output, so it must be set
 * again before each call.
 */
#include "transaction.h"

#include "protocol_fixture.h"

namespace {

using testing_support::frame;

class TransactionTest : public ProtocolTest {};

TEST_F(TransactionTest, ReplyComesBackInS) {
  inst_.respond = [](const std::string& p) {
    return p == "?" ? std::vector<std::string>{"!"} : std::vector<std::string>{};
  };
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
  EXPECT_EQ(line_.sent(), "?C7BC\r");
}

TEST_F(TransactionTest, SilenceGivesFiveBlanksAfterTwoHundredPolls) {
  // 200 polls of 10 ms each make the 2000 ms expected below.
  const long start = con_.now_ms();
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), "     ");
  EXPECT_EQ(con_.now_ms() - start, 2000);
}

TEST_F(TransactionTest, DataLinesArePrintedWhileWaiting) {
  line_.feed(frame("D 01 295.50 4999.875") + "\r\n" + frame("D 02 296.00 5000.000") + "\r\n" + frame("R0") +
             "\r\n");
  const long start = con_.now_ms();
  S = "G";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("R0"));
  EXPECT_EQ(con_.now_ms() - start, 30);  // one line per 10 ms poll: the reply in the third
  EXPECT_EQ(row(1), " 1:   295.50 K     4999.875 Hz");
  EXPECT_EQ(row(2), " 2:   296.00 K     5000.000 Hz");
}

TEST_F(TransactionTest, InvalidLinesAreDropped) {
  // The instrument stays silent, so the valid "!" fed last is the only reply to be found.
  inst_.respond = [](const std::string&) { return std::vector<std::string>{}; };
  line_.feed("!C7BD\r\n");                           // wrong check
  line_.feed("R0" + frame("R0").substr(2) + "x\r");  // junk after the digits
  line_.feed("\r\n");                                // empty
  line_.feed(frame("!") + "\r\n");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
  EXPECT_EQ(row(1), "");  // nothing printed
}

TEST_F(TransactionTest, LineAlreadyWaitingIsTakenAsTheReply) {
  // This line is queued before the command goes out, so it is read ahead of the "!" that answers
  // the command.
  inst_.send_line("R1");
  inst_.respond = [](const std::string&) { return std::vector<std::string>{"!"}; };
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("R1"));
}

TEST_F(TransactionTest, ReplyAfterTheLastPollIsLeftForLater) {
  // The first call gives up at 2000 ms, 5 ms before this reply. The second call starts at that
  // point and picks it up.
  inst_.send_at(2005, frame("!") + "\r");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), "     ");
  S = "?";
  SENDCMDWAITRSP(S);
  EXPECT_EQ(S.str(), frame("!"));
}

}  // namespace
