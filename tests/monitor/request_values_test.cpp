// What a request's text says before the server answers: its Host headers,
// /api/history's seconds, an event stream's Last-Event-ID.
#include "request_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host_check.h"
#include "server.h"

namespace {

using monitor::limits::behind;

// Status 0 lets the request go on. A repeated Host is refused even when its value is fine, and a
// malformed one gets 400 on any server, before the loopback name check that answers 403. An
// HTTP/1.0 request may leave Host out, but on loopback the missing name then fails that check.
TEST(RequestValues, HostHeadersBeforeAnythingElse) {
  struct Case {
    std::size_t hosts;
    const char* host;
    bool http_1_1, loopback;
    unsigned status;
  } cases[] = {
      {1, "127.0.0.1:9750", true, true, 0},
      {2, "127.0.0.1", true, true, 400},
      {3, "lab-pc:9750", false, false, 400},
      {0, "", true, false, 400},
      {0, "", false, false, 0},
      {0, "", false, true, 403},
      {1, "[::1]evil", true, true, 400},
      {1, "[::1]evil", true, false, 400},
      {1, "lab-pc:9750", true, false, 0},
      {1, "lab-pc:9750", true, true, 403},
      {1, "localhost:abc", true, false, 400},
      {1, "[::1]]", true, false, 400},
  };
  for (const auto& c : cases) {
    const monitor::HostRefusal r = monitor::host_refusal(c.hosts, c.host, c.http_1_1, c.loopback);
    EXPECT_EQ(r.status, c.status) << c.hosts << " '" << c.host << "' " << c.http_1_1 << c.loopback;
    EXPECT_EQ(r.text.empty(), c.status == 0) << c.host;
  }
  EXPECT_EQ(monitor::host_refusal(2, "127.0.0.1", true, true).text, "bad request: more than one Host\n");
}

// Seconds are clamped to 1..3600, so 0 gives 1 and 999999999 gives 3600, but the ten digits of
// 1000000000 are refused outright. Signs, blanks and units are refused too.
TEST(RequestValues, HistorySecondsAreDigitsClamped) {
  const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
      {std::nullopt, monitor::limits::history_default_s},
      {"60", 60},
      {"0", 1},
      {"0003600", 3600},
      {"3601", 3600},
      {"999999999", 3600},
      {"", std::nullopt},
      {"1000000000", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
      {"1e3", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    // No argument and an empty one must stay apart: the first gives the default, the second is
    // refused.
    const auto as_view = text ? std::optional<std::string_view>(*text) : std::nullopt;
    EXPECT_EQ(monitor::history_seconds(as_view), seconds) << text.value_or("(not given)");
  }
}

// A stream resumes after the given id if that is no newer than the newest reading and at most
// `behind` readings older; otherwise it starts at the newest. With the newest at behind + 1, id 1
// is just within reach and id 0 is one too far. Text that is not all digits also starts at the
// newest, while leading zeros are accepted.
TEST(RequestValues, AStreamResumesAfterAReadingStillHeld) {
  struct Case {
    const char* id;
    std::uint64_t newest, start;
  } cases[] = {
      {"7990", 8000, 7990},
      {"8000", 8000, 8000},
      {"0", 100, 0},
      {"0", behind + 1, behind + 1},
      {"1", behind + 1, 1},
      {"8001", 8000, 8000},
      {"", 8000, 8000},
      {"x", 8000, 8000},
      {"-1", 8000, 8000},
      {" 7990", 8000, 8000},
      {"00007990", 8000, 7990},
      {"9999999999999999999", UINT64_MAX, UINT64_MAX},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor::stream_start(c.id, c.newest), c.start) << c.id << " " << c.newest;
}

}  // namespace
