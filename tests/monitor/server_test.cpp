#include "server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "host_check.h"
#include "readings.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Port 0 takes a free port; a second server on it is refused with the
// reason; stop() ends the server even while an event stream is open, and
// again is harmless.
TEST(Server, BindsStopsAndRefusesAPortInUse) {
  readings::reset();
  auto server = monitor::Server::start("127.0.0.1", 0);
  const std::string bound = server->bound();
  ASSERT_THAT(bound, MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  const int port = std::stoi(bound.substr(bound.find(':') + 1));
  try {
    monitor::Server::start("127.0.0.1", port);
    ADD_FAILURE() << "a second server on " << bound;
  } catch (const monitor::ListenError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot listen on " + bound + ": Address already in use");
  }

  readings::note_reading(3, 4.18, 2048.5);
  httplib::Client client("http://" + bound);
  auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body, HasSubstr("tambrixole_temperature_kelvin{channel=\"3\",label=\"\"} 4.18"));

  std::atomic<bool> opened{false};
  std::thread stream([&] {
    httplib::Client c("http://" + bound);
    c.Get("/events", [&](const char*, std::size_t) {
      opened = true;
      return true;
    });
  });
  while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->stop();
  server->stop();
  stream.join();
  EXPECT_FALSE(httplib::Client("http://" + bound).Get("/metrics"));
  readings::reset();
}

TEST(Server, HostHeadersAnsweredOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:9750", true},       {"127.0.0.1", true},
      {"127.8.9.10:80", true},        {"localhost:9750", true},
      {"LocalHost", true},            {"[::1]:9750", true},
      {"[::1]", true},                {"grafana.localhost:3000", true},
      {"", false},                    {"evil.example:9750", false},
      {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false},
      {"10.0.0.1:9750", false},       {"0.0.0.0:9750", false},
      {"[::ffff:127.0.0.1]", false},  {".localhost", false},
  };
  for (const auto& [header, allowed] : cases) EXPECT_EQ(monitor::host_allowed(header), allowed) << header;
}

}  // namespace
