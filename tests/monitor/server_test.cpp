#include "server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "assets.h"
#include "compress.h"
#include "history.h"
#include "listen_hint.h"
#include "host_check.h"
#include "raw_client.h"
#include "readings.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using rawtest::RawClient;
using rawtest::steady;

// A server on a free port of 127.0.0.1, over a fresh readings hub.
struct Served {
  std::unique_ptr<monitor::Server> server;
  int port = 0;
  Served() {
    readings::reset();
    server = monitor::Server::start("127.0.0.1", 0);
    const std::string b = server->bound();
    port = std::stoi(b.substr(b.find(':') + 1));
  }
  ~Served() {
    server->stop();
    readings::reset();
  }
};

std::string request(const std::string& path, const std::string& extra = "", bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + (close ? "Connection: close\r\n" : "") +
         "\r\n";
}

// The status of each answer in TEXT, in order.
std::vector<int> statuses(const std::string& text) {
  static const std::regex line(R"(HTTP/1\.1 (\d{3}) )");
  std::vector<int> out;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

std::string round_trip(int port, const std::string& bytes, const char* source = "127.0.0.1",
                       std::chrono::milliseconds timeout = 5s) {
  RawClient c(port, source);
  c.send(bytes);
  return c.read_all(timeout);
}

// Why this process, which holds the server and its clients alike, has no
// descriptors for CLIENTS connections at both ends while the server holds
// its cap of them; empty when it has. Short of that, accepts fail for want
// of descriptors, and the server's rules are no longer what decides which
// connections are taken and when: the library waits to accept until one
// closes, and the deadline may close them all first.
std::string short_of_descriptors(std::size_t clients) {
  constexpr std::size_t margin = 32;  // the test's own files, the sanitizers'
  const std::size_t needed = clients + monitor::limits::connections + margin;
  const std::size_t left = rawtest::descriptors_left();
  if (left >= needed) return {};
  return std::to_string(needed) + " descriptors needed, " + std::to_string(left) +
         " left under this process's limit (ulimit -n)";
}

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

std::string gunzip(const std::string& packed) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A refused port names its fix; another failure is the system's words.
TEST(Server, ListenFailureNamesTheFix) {
  const std::string choose = " (:0 lets the system choose one)";
  EXPECT_EQ(monitor::listen_failure_text(EACCES, 80),
            "permission denied: ports under 1024 are for the system; choose a port of 1024 or more" + choose);
  EXPECT_EQ(monitor::listen_failure_text(EACCES, 8080), std::strerror(EACCES));
  EXPECT_EQ(monitor::listen_failure_text(EADDRNOTAVAIL, 9761), std::strerror(EADDRNOTAVAIL));
  // Nobody listens on a port of this process's own that it has not listened on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_TRUE(monitor::listening_holders(ntohs(a.sin_port)).empty()) << "bound, not listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(monitor::listening_holders(ntohs(a.sin_port)).size(), 1u);
  ::close(fd);
}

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
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    EXPECT_EQ(std::string(e.what()),
              "cannot listen on " + bound + ": address already in use by " + self + " (pid " +
                  std::to_string(::getpid()) +
                  "); end that program, or choose another port (:0 lets the system choose one)");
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
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1:9750", true},
      {"127.0.0.1", true},
      {"127.8.9.10:80", true},
      {"localhost:9750", true},
      {"LocalHost", true},
      {"[::1]:9750", true},
      {"[::1]", true},
      {"grafana.localhost:3000", true},
      {"", false},
      {"evil.example:9750", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"10.0.0.1:9750", false},
      {"0.0.0.0:9750", false},
      {"[::ffff:127.0.0.1]", false},
      {".localhost", false},
      {"[::1]evil", false},
      {"[::1]:", false},
      {"localhost:", false},
      {"localhost:9750x", false},
      {"localhost:1234567", false},
      {"127.0.0.1 ", false},
      {" 127.0.0.1", false},
      {std::string("127.0.0.1\0.evil", 15), false},
      {"local host", false},
      {"[127.0.0.1]", false},
      {"localhost@evil.example", false},
      {"localhost:80:80", false},
      {std::string("[::1\0junk]", 10), false},
      {std::string("[::\0]", 5), false},
      {std::string("[::1]\0", 6), false},
      {"127.0.0.1:99999", false},
      {"localhost:65536", false},
      {"[::1]:65535", true},
  };
  for (const auto& [header, allowed] : cases) EXPECT_EQ(monitor::host_allowed(header), allowed) << header;
  // Of the right form (a server on another address answers these), or not.
  const std::pair<std::string, bool> forms[] = {
      {"", true},
      {"lab-pc-1:9750", true},
      {"lab_pc.example", true},
      {"[fe80::1]:80", true},
      {"[::1]evil", false},
      {"lab pc", false},
      {"[::1", false},
      {":9750", false},
      {"host:", false},
      {"localhost:abc", false},
      {"[::1]]", false},
      {std::string("[fe80::1\0x]", 11), false},
      {"lab-pc-1:65535", true},
      {"lab-pc-1:65536", false},
      {"[fe80::1]:99999", false},
  };
  for (const auto& [header, ok] : forms) EXPECT_EQ(monitor::host_form_ok(header), ok) << header;
  // inet_pton stops at a NUL: an address with more after one is none.
  EXPECT_FALSE(monitor::loopback_address(std::string("::1\0junk", 8)));
  EXPECT_FALSE(monitor::loopback_address(std::string("127.0.0.1\0", 10)));
}

// A server on loopback checks Host names however its address was written.
TEST(Server, HostNamesCheckedOnLoopbackWrittenAnyWay) {
  readings::reset();
  for (const char* host : {"127.1", "127.0.0.1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(host);
    const auto server = monitor::Server::start(host, 0);
    const std::string b = server->bound();
    const int port = std::stoi(b.substr(b.rfind(':') + 1));
    const std::string asked = "GET /metrics HTTP/1.1\r\nConnection: close\r\nHost: ";
    EXPECT_EQ(statuses(round_trip(port, asked + "evil.example:" + std::to_string(port) + "\r\n\r\n")),
              std::vector<int>{403});
    EXPECT_EQ(statuses(round_trip(port, asked + "127.0.0.1:" + std::to_string(port) + "\r\n\r\n")),
              std::vector<int>{200});
  }
  readings::reset();
}

// Requests as sent: the header section's limit to the byte, the header
// count, a duplicate Host, bad Host forms, a NUL, a method, a body.
TEST(Server, RequestsRefusedByWhatTheySay) {
  Served s;
  const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Pad: ";
  auto padded = [&](std::size_t total) {  // a header section of TOTAL bytes, its blank line included
    return head + std::string(total - head.size() - 4, 'a') + "\r\n\r\n";
  };
  std::string many = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (int i = 0; i < 62; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  auto with_parameters = [](int n) {
    std::string target = "/api/history?seconds=1";
    for (int i = 1; i < n; ++i) target += "&p" + std::to_string(i) + "=1";
    return request(target);
  };
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"headers of exactly the limit", padded(monitor::limits::header_bytes), 200},
      {"one byte more", padded(monitor::limits::header_bytes + 1), 431},
      {"far more", padded(60'000), 431},
      {"64 header lines", many + "\r\n", 200},
      {"65", many + "X-65: v\r\n\r\n", 431},
      {"two Hosts", request("/metrics", "Host: 127.0.0.1\r\n"), 400},
      {"two Hosts, the second elsewhere", request("/metrics", "Host: evil.example\r\n"), 400},
      {"a Host with more after the brackets", "GET / HTTP/1.1\r\nHost: [::1]evil\r\n\r\n", 400},
      {"a Host with a blank inside", "GET / HTTP/1.1\r\nHost: local host\r\n\r\n", 400},
      {"no Host (HTTP/1.1 needs one)", "GET /metrics HTTP/1.1\r\n\r\n", 400},
      {"no Host, HTTP/1.0: not a loopback name", "GET /metrics HTTP/1.0\r\n\r\n", 403},
      {"a NUL in a header name", request("/metrics", std::string("X") + '\0' + "A: b\r\n"), 400},
      // The library cuts a header value at a NUL (it reports the value and
      // its length up to there): this Host is taken as 127.0.0.1.
      {"a NUL in the Host value",
       std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1") + '\0' + ".evil\r\nConnection: close\r\n\r\n", 200},
      {"POST", "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx", 405},
      {"a small body is read and dropped",
       request("/metrics", "Content-Length: 1000\r\n") + std::string(1000, 'b'), 200},
      {"a Content-Length past the limit, answered before its body",
       request("/metrics", "Content-Length: 1025\r\n"), 413},
      {"a 19-digit Content-Length", request("/metrics", "Content-Length: 9999999999999999999\r\n"), 413},
      {"two different Content-Lengths", request("/metrics", "Content-Length: 1\r\nContent-Length: 2\r\n") + "xx",
       400},
      {"the same Content-Length twice", request("/metrics", "Content-Length: 2\r\nContent-Length: 2\r\n") + "xx",
       200},
      {"a NUL in the path", std::string("GET /app.js") + '\0' + "x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"an escaped NUL in the path", request("/app.js%00x"), 400},
      {"an escaped NUL in an argument", request("/api/history?seconds=1%00"), 400},
      {"escapes decoded", request("/app%2Ejs"), 200},
      {"a Host port past 65535", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n", 400},
      {"64 query parameters", with_parameters(64), 200},
      {"65", with_parameters(65), 414},
      {"2,000", with_parameters(2000), 414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(s.port);
    client.send(c.bytes);
    const std::string answer = client.read_all(3s);
    EXPECT_EQ(statuses(answer), std::vector<int>{c.status}) << answer;
    EXPECT_TRUE(client.closed()) << "closed after the answer";
  }
  // A body past the limit: the connection is closed, with no answer or a 413.
  RawClient big(s.port);
  big.send(request("/metrics", "Content-Length: 100000\r\n", false) + std::string(100'000, 'b'));
  const std::string answer = big.read_all(3s);
  EXPECT_TRUE(big.closed());
  EXPECT_THAT(answer, ::testing::AnyOf("", StartsWith("HTTP/1.1 413 ")));
}

// Several requests in one write are answered in order on the connection; a
// client that half-closes after its request still gets the answer.
TEST(Server, PipelinedAndHalfClosedClientsAnswered) {
  Served s;
  readings::note_reading(3, 4.18, 2048.5);
  RawClient c(s.port);
  c.send(request("/metrics", "", false) + request("/nothing", "", false) + request("/api/readings"));
  const std::string answers = c.read_all(3s);
  EXPECT_EQ(statuses(answers), (std::vector<int>{200, 404, 200}));
  const auto metrics = answers.find("# TYPE"), missing = answers.find("404 Not Found"),
             json = answers.find("\"last_seq\":1");
  EXPECT_TRUE(metrics < missing && missing < json && json != std::string::npos) << answers;

  RawClient half(s.port);
  half.send(request("/metrics"));
  half.shut_write();
  const std::string answer = half.read_all(3s);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(answer, HasSubstr("tambrixole_temperature_kelvin{channel=\"3\",label=\"\"} 4.18"));
}

// A page file: Range is not looked at (the whole file, 200, however many
// parts are asked for); gzip when accepted, the same bytes every time, made
// once.
TEST(Server, AssetsWholeAndCompressedOnce) {
  Served s;
  const monitor::Asset* page = monitor::find_asset("/");
  ASSERT_TRUE(page);
  std::string parts = "Range: bytes=0-";
  for (int i = 0; i < 2000; ++i) parts += ",0-";
  const std::string ranged = round_trip(s.port, request("/", parts + "\r\n"));
  EXPECT_EQ(statuses(ranged), std::vector<int>{200});
  EXPECT_EQ(body_of(ranged), page->body);
  EXPECT_THAT(ranged, Not(HasSubstr("multipart")));

  const std::string a = round_trip(s.port, request("/", "Accept-Encoding: gzip, deflate, br\r\n"));
  const std::string b = round_trip(s.port, request("/", "Accept-Encoding: br;q=1.0, gzip;q=0.5\r\n"));
  EXPECT_THAT(a, HasSubstr("Content-Encoding: gzip\r\n"));
  EXPECT_THAT(a, HasSubstr("Vary: Accept-Encoding\r\n"));
  EXPECT_EQ(gunzip(body_of(a)), page->body);
  EXPECT_EQ(body_of(a), body_of(b));
  const std::string refused = round_trip(s.port, request("/", "Accept-Encoding: gzip;q=0, br\r\n"));
  EXPECT_THAT(refused, Not(HasSubstr("Content-Encoding")));
  EXPECT_EQ(body_of(refused), page->body);

  const std::pair<const char*, bool> encodings[] = {
      {"gzip", true},        {"GZIP", true},      {"deflate, gzip", true}, {"gzip;q=0.001", true},
      {" gzip ; q=1", true}, {"gzip;q=0", false}, {"gzip;q=0.000", false}, {"br", false},
      {"", false},           {"x-gzip", false},   {"gzipx", false},
  };
  for (const auto& [header, takes] : encodings) EXPECT_EQ(monitor::accepts_gzip(header), takes) << header;
}

// Every script and stylesheet the page names is built in and served, with
// its type and the page's policy: a file added to the page but not to the
// build would leave the page broken.
TEST(Server, EveryFileThePageNamesIsServed) {
  Served s;
  const monitor::Asset* page = monitor::find_asset("/");
  ASSERT_TRUE(page);
  const std::string html(page->body);
  static const std::regex named(R"re((?:src|href)="(/[^"]*)")re");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(html.begin(), html.end(), named), end; it != end; ++it) paths.push_back((*it)[1]);
  EXPECT_THAT(paths, ::testing::Contains("/app.js"));
  EXPECT_THAT(paths, ::testing::Contains("/style.css"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const monitor::Asset* file = monitor::find_asset(path);
    ASSERT_TRUE(file);
    const std::string answer = round_trip(s.port, request(path));
    EXPECT_EQ(statuses(answer), std::vector<int>{200});
    EXPECT_EQ(body_of(answer), file->body);
    EXPECT_THAT(answer, HasSubstr(path.ends_with(".js") ? "Content-Type: text/javascript; charset=utf-8\r\n"
                                                        : "Content-Type: text/css; charset=utf-8\r\n"));
    EXPECT_THAT(answer, HasSubstr("Content-Security-Policy: default-src 'self'\r\n"));
  }
}

// Sixteen clients from sixteen addresses sending header lines as fast as
// they can: each is answered 431 and closed once its header section passes
// the limit, and this process (the server is in it) grows by less than
// the 64 MiB bound meanwhile; /metrics answers throughout.
TEST(Server, HeaderFloodIsRefusedWithinTheMemoryBound) {
  Served s;
  const double before = rawtest::process_rss_mib();
  std::atomic<int> refused{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 16; ++i) {
    flood.emplace_back([&, i] {
      const std::string source = "127.0.1." + std::to_string(i + 1);
      RawClient c(s.port, source.c_str());
      const std::string line = "X-Flood: " + std::string(8000, 'a') + "\r\n";
      bool open = c.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      const auto end = steady::now() + 2s;
      while (open && steady::now() < end) open = c.send(line);
      if (c.read_all(2s).starts_with("HTTP/1.1 431 ")) ++refused;
    });
  }
  double peak = before;
  int answered = 0, asked = 0;
  for (auto end = steady::now() + 1500ms; steady::now() < end; std::this_thread::sleep_for(50ms)) {
    peak = std::max(peak, rawtest::process_rss_mib());
    ++asked;
    if (statuses(round_trip(s.port, request("/metrics"))) == std::vector<int>{200}) ++answered;
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(refused.load(), 16);
  EXPECT_EQ(answered, asked);
  EXPECT_LT(peak - before, rawtest::rss_bound_mib) << "MiB";
}

// One header byte every 4 s is closed 5 s after its accept (within 6 s);
// meanwhile 200 slow clients from eight addresses hold no worker:
// /metrics is answered at once.
TEST(Server, SlowHeadersClosedAtTheDeadline) {
  Served s;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    const std::string source = "127.0.2." + std::to_string(i % 8 + 1);
    slow.push_back(std::make_unique<RawClient>(s.port, source.c_str()));
    slow.back()->send("GET /metrics HTTP/1.1\r\n");
  }
  RawClient dribble(s.port);
  const auto accepted = steady::now();
  dribble.send("G");
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"))), std::vector<int>{200});
  EXPECT_FALSE(dribble.wait_closed(4s));
  dribble.send("E");
  EXPECT_TRUE(dribble.wait_closed(2s));
  const auto after = steady::now() - accepted;
  EXPECT_GE(after, monitor::limits::request_deadline - 100ms);
  EXPECT_LE(after, 6s);
  for (auto& c : slow) EXPECT_TRUE(c->wait_closed(1s));
}

// Idle connections never fill the server: past the per-address cap a new
// connection closes the address's oldest idle one whatever its age, never
// the new one; past room_at the oldest idle ones of all are closed; a
// scrape from any address, that one included, is answered.
TEST(Server, IdleConnectionsMakeRoomForRequests) {
  Served s;
  if (const auto why = short_of_descriptors(monitor::limits::per_peer + 7 + monitor::limits::connections);
      !why.empty())
    GTEST_SKIP() << why;
  std::vector<std::unique_ptr<RawClient>> one_address;
  for (std::size_t i = 0; i < monitor::limits::per_peer + 6; ++i)
    one_address.push_back(std::make_unique<RawClient>(s.port, "127.0.3.1"));
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), "127.0.3.1")), std::vector<int>{200});
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(one_address[i]->wait_closed(2s)) << i;
  EXPECT_FALSE(one_address[7]->wait_closed(100ms));
  EXPECT_FALSE(one_address.back()->wait_closed(0ms)) << "the newest stays";

  std::vector<std::unique_ptr<RawClient>> many;
  for (std::size_t i = 0; i < monitor::limits::connections; ++i) {
    const std::string source = "127.0.4." + std::to_string(i % 20 + 1);
    many.push_back(std::make_unique<RawClient>(s.port, source.c_str()));
  }
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), "127.0.5.1")), std::vector<int>{200});
  EXPECT_TRUE(one_address.back()->wait_closed(2s)) << "the oldest went first";
  EXPECT_TRUE(many.front()->wait_closed(2s));
  EXPECT_FALSE(many.back()->wait_closed(100ms)) << "the newest stay";
}

// More silent connections than the cap, from many addresses, come at once
// (none of them idle for 100 ms yet): the library goes on accepting past
// the cap, each newcomer closes the oldest, and a scrape behind them in the
// listen queue is answered at once, not after the second the spare rule
// waits before it makes room.
TEST(Server, SilentCrowdPastTheCapHoldsNoScrape) {
  Served s;
  const std::size_t crowd = monitor::limits::connections + 64;
  if (const auto why = short_of_descriptors(crowd); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < crowd; ++i)
    silent.push_back(std::make_unique<RawClient>(s.port, ("127.0.10." + std::to_string(i % 100 + 1)).c_str()));
  const auto asked = steady::now();
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), "127.0.11.1")), std::vector<int>{200});
  EXPECT_LT(steady::now() - asked, 500ms) << "held until the spare rule made room";
  EXPECT_TRUE(silent.front()->wait_closed(1s)) << "the oldest went first";
  EXPECT_FALSE(silent.back()->wait_closed(0ms)) << "the newest stays";
}

// An address at its cap whose connections are all busy: keep-alive clients
// asking again and again, and clients whose requests are in progress. A
// 129th client and a scrape from that address are answered; an address
// over its cap gives back its connections as they finish an answer, and
// the requests in progress are not cut short.
TEST(Server, BusyAddressAtItsCapStillAnswersAScrape) {
  Served s;
  const char* const from = "127.0.7.1";
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i <= monitor::limits::per_peer; ++i)
    clients.push_back(std::make_unique<RawClient>(s.port, from));
  // One keep-alive request (the icon: an answer with no body); a client
  // closed to make room connects again, as a browser or Prometheus does.
  auto ask = [&](std::unique_ptr<RawClient>& c) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!c->closed() && c->send(request("/favicon.ico", "", false))) {
        const std::string got = c->read_until("\r\n\r\n", 3s);
        if (!got.empty()) return got.starts_with("HTTP/1.1 204 ");
      }
      c = std::make_unique<RawClient>(s.port, from);
    }
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    int answered = 0;
    for (auto& c : clients) answered += ask(c);
    EXPECT_EQ(answered, static_cast<int>(clients.size())) << round;
    EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), from)), std::vector<int>{200}) << round;
  }

  // Every connection of the address busy with a request that is still
  // coming: a scrape is answered all the same, and none of them is closed
  // before its deadline (but for the oldest, when the machine was so slow
  // that it had been on its request for a second: it gives way).
  clients.clear();
  std::vector<std::unique_ptr<RawClient>> busy;
  for (std::size_t i = 0; i < monitor::limits::per_peer; ++i) {
    busy.push_back(std::make_unique<RawClient>(s.port, "127.0.7.2"));
    busy.back()->send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), "127.0.7.2")), std::vector<int>{200});
  EXPECT_LE(std::count_if(busy.begin(), busy.end(), [](auto& c) { return c->wait_closed(0ms); }), 1);
}

// A request whose body dribbles in, in each of its forms, a byte a second
// (each one well within the idle close): closed at the deadline counted
// from the accept, within 6 s, whatever it sends; /metrics is answered
// meanwhile. Then 512 such requests from four addresses fill the server's
// cap: the slow ones give way, and /metrics is answered.
TEST(Server, DribbledBodiesClosedAtTheDeadline) {
  Served s;
  if (const auto why = short_of_descriptors(monitor::limits::connections + 5); !why.empty()) GTEST_SKIP() << why;
  const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Form {
    const char* name;
    std::string headers;
    std::string body;  // sent a byte a second
  };
  const Form forms[] = {
      {"Content-Length", head + "Content-Length: 1000\r\n\r\n", std::string(20, 'b')},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nb\r\n1\r\nb\r\n1\r\nb\r\n1\r\nb\r\n"},
      {"chunk extensions", head + "Transfer-Encoding: chunked\r\n\r\n", "1;" + std::string(40, 'e')},
      {"trailers", head + "Transfer-Encoding: chunked\r\n\r\n", "0\r\nX-T: " + std::string(40, 't')},
  };
  std::vector<std::thread> dribblers;
  std::vector<double> closed_after(std::size(forms), 0);
  for (std::size_t i = 0; i < std::size(forms); ++i)
    dribblers.emplace_back([&, i] {
      RawClient c(s.port, ("127.0.8." + std::to_string(i + 1)).c_str());
      const auto accepted = steady::now();
      bool open = c.send(forms[i].headers);
      for (std::size_t b = 0; open && b < forms[i].body.size() && steady::now() - accepted < 8s; ++b) {
        open = !c.wait_closed(1s) && c.send(forms[i].body.substr(b, 1));
      }
      if (open) c.wait_closed(2s);
      if (c.closed()) closed_after[i] = std::chrono::duration<double>(steady::now() - accepted).count();
    });
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"))), std::vector<int>{200});
  for (auto& t : dribblers) t.join();
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    EXPECT_GE(closed_after[i], 4.9) << forms[i].name;
    EXPECT_LE(closed_after[i], 6.0) << forms[i].name;
  }

  std::vector<std::unique_ptr<RawClient>> crowd;
  for (std::size_t i = 0; i < monitor::limits::connections; ++i) {
    crowd.push_back(std::make_unique<RawClient>(s.port, ("127.0.9." + std::to_string(i % 4 + 1)).c_str()));
    crowd.back()->send(request("/metrics", "Content-Length: 1000\r\n", false) + "b");
  }
  std::this_thread::sleep_for(monitor::limits::spare + 500ms);
  // Answered well before the crowd's deadline.
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"), "127.0.0.1", 2s)), std::vector<int>{200});
}

// Sixteen event streams that read everything: a seventeenth, a page just
// opened, gets its stream, and the oldest is dropped for it.
TEST(Server, SeventeenthEventStreamDropsTheOldest) {
  Served s;
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < monitor::limits::event_streams; ++i) {
    streams.push_back(std::make_unique<RawClient>(s.port));
    streams.back()->send(request("/events", "", false));
    ASSERT_THAT(streams.back()->read_until("retry: 2000\n\n", 3s), HasSubstr("200 OK")) << i;
  }
  RawClient page(s.port);
  page.send(request("/events", "", false));
  EXPECT_THAT(page.read_until("retry: 2000\n\n", 3s), StartsWith("HTTP/1.1 200 "));
  EXPECT_TRUE(streams.front()->wait_closed(2s));
  for (std::size_t i = 1; i < streams.size(); ++i) EXPECT_FALSE(streams[i]->wait_closed(0ms)) << i;
  readings::note_reading(2, 4.5, 2000.0);
  EXPECT_THAT(page.read_until("\n\n", 3s), HasSubstr("\"phase\""));
}

// An event stream whose client never reads: its socket fills, it falls more
// than 2048 readings behind, and it is dropped (read to its end, it ends
// without a gap); its place is free again. Another stream resumes after
// Last-Event-ID.
TEST(Server, EventStreamThatIsNotReadIsDropped) {
  Served s;
  readings::note_reading(1, 1.0, 1.0);
  RawClient stuck(s.port);
  stuck.send(request("/events", "", false));
  std::string got = stuck.read_until("retry: 2000\n\n", 2s);
  // 2,000 readings a second: the stream keeps up while its socket takes them,
  // even on a loaded machine (it would have to be held up for a second to
  // fall 2048 behind).
  for (int i = 0; i < 8000; ++i) {
    readings::note_reading(1 + i % 6, 4.0 + i, 2000.0 + i);
    if (i % 100 == 99) std::this_thread::sleep_for(50ms);
  }
  got += stuck.read_all(5s);
  EXPECT_TRUE(stuck.closed()) << "still open after " << got.size() << " bytes";
  static const std::regex id(R"(\nid: (\d+)\n)");
  std::vector<unsigned long> ids;
  for (std::sregex_iterator it(got.begin(), got.end(), id), end; it != end; ++it)
    ids.push_back(std::stoul((*it)[1]));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 2u);
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1);
  EXPECT_GT(ids.size(), 100u) << "it had its socket's worth";
  EXPECT_LT(ids.back(), 8001u - monitor::limits::behind) << "dropped once that far behind";

  RawClient resumed(s.port);
  resumed.send(request("/events", "Last-Event-ID: 7990\r\n", false));
  const std::string more = resumed.read_all(1s);
  EXPECT_THAT(more, HasSubstr("retry: 2000\n\nevent: phase\ndata: {\"phase\":"));
  EXPECT_THAT(more, HasSubstr("\n\nid: 7991\ndata: {\"seq\":7991,"));
  EXPECT_THAT(more, HasSubstr("\nid: 8001\n"));
  EXPECT_THAT(more, Not(HasSubstr("\nid: 7990\n")));
}

// /api/history of a full ring is sent in pieces straight from the ring:
// every reading held, in order, in one JSON document; eighty clients that
// ask for it and never read cost a piece each, well within the bound.
TEST(Server, HistoryStreamedFromTheRing) {
  Served s;
  const std::size_t total = readings::history_capacity + 1000;
  for (std::size_t i = 0; i < total; ++i) readings::note_reading(1 + static_cast<int>(i % 12), 4.0, 2000.0);
  // 13 MB: some 0.3 s here, far more under a sanitizer.
  const std::string answer = round_trip(s.port, request("/api/history?seconds=3600"), "127.0.0.1", 120s);
  EXPECT_THAT(answer, HasSubstr("Transfer-Encoding: chunked"));
  std::string body = body_of(answer), json;
  // Undo the chunking.
  for (std::size_t at = 0; at < body.size();) {
    const auto eol = body.find("\r\n", at);
    const std::size_t n = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (n == 0) break;
    json += body.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  EXPECT_THAT(json, StartsWith("{\"seconds\":3600,\"labels\":null,\"readings\":[{\"seq\":1001,"));
  EXPECT_TRUE(json.ends_with("}]}"));
  static const std::regex seq(R"(\{"seq":(\d+),)");
  std::size_t n = 0, expected = total - readings::history_capacity + 1;
  bool in_order = true;
  for (std::sregex_iterator it(json.begin(), json.end(), seq), end; it != end; ++it, ++n, ++expected)
    in_order = in_order && std::stoul((*it)[1]) == expected;
  EXPECT_EQ(n, readings::history_capacity);
  EXPECT_TRUE(in_order);

  const double before = rawtest::process_rss_mib();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 80; ++i) {
    const std::string source = "127.0.6." + std::to_string(i % 4 + 1);
    idle.push_back(std::make_unique<RawClient>(s.port, source.c_str()));
    const int small = 4096;
    setsockopt(idle.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    idle.back()->send(request("/api/history?seconds=3600"));
  }
  std::this_thread::sleep_for(1s);
  EXPECT_LT(rawtest::process_rss_mib() - before, rawtest::rss_bound_mib) << "MiB";
  EXPECT_EQ(statuses(round_trip(s.port, request("/metrics"))), std::vector<int>{200});
}

}  // namespace
