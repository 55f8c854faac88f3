// The server behind a web config: TLS (certificates reloaded while it runs,
// client certificates), passwords on every path, the config's headers. The
// clients are curl processes, with a test CA made at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "raw_client.h"
#include "readings.h"
#include "server.h"
#include "test_pki.h"
#include "web_front.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using testing_support::bcrypt_hash;
using testing_support::run_tool;
using testing_support::TestPki;
using testing_support::ToolResult;

// What the server said while it ran (a refused reload, a change for the
// next start).
std::mutex said_mutex;
std::vector<std::string> said;
void collect(const std::string& warning) {
  std::lock_guard lock(said_mutex);
  said.push_back(warning);
}
std::string all_said() {
  std::lock_guard lock(said_mutex);
  std::string out;
  for (const auto& s : said) out += s + "\n";
  return out;
}

// A test CA and its certificates, the password "secret" for "prometheus",
// and a web config in the same folder naming them.
struct Pki {
  TestPki pki;
  std::string hash = bcrypt_hash("secret");
  std::string config = pki.file("web.yml");

  // The config's text: TLS (unless TLS_SECTION is empty), the users, a header.
  void write(const std::string& tls_section, bool users = true,
             const std::string& header = "Strict-Transport-Security: max-age=31536000") const {
    std::string text = tls_section;
    if (!header.empty()) text += "http_server_config:\n  headers:\n    " + header + "\n";
    if (users) text += "basic_auth_users:\n  prometheus: " + hash + "\n";
    // As a deployment writes it: whole, then renamed into place.
    const std::string tmp = config + ".new";
    std::filesystem::remove(tmp);
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, config);
  }
  static std::string tls(const std::string& extra = "") {
    return "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + extra;
  }
};

// A server on a free port of 127.0.0.1 behind PKI's web config.
struct Served {
  std::unique_ptr<monitor::Server> server;
  int port = 0;
  explicit Served(const Pki& pki) {
    readings::reset();
    {
      std::lock_guard lock(said_mutex);
      said.clear();
    }
    monitor::StartOptions o;
    o.host = "127.0.0.1";
    o.web_config = pki.config;
    o.say = collect;
    server = monitor::Server::start(o);
    const std::string b = server->bound();
    port = std::stoi(b.substr(b.find(':') + 1));
    readings::note_reading(3, 4.18, 2048.5);
  }
  ~Served() {
    server->stop();
    readings::reset();
  }
  std::string url(const std::string& path = "/metrics") const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
};

// curl against the server, trusting the test CA: its exit status and what
// it wrote (-i: the answer's head and body; ARGS may add -w).
ToolResult curl(const Pki& pki, std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10", "--cacert", pki.pki.file("ca.crt")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, 30s);
}

int status_of(const std::string& head) {
  return head.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(head.substr(9, 3)) : 0;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The serial of the certificate the server shows a new connection.
std::string served_serial(const Pki& pki, const Served& s) {
  const ToolResult r = curl(pki, {"-u", "prometheus:secret", "-o", "/dev/null", "-w", "%{certs}", s.url()});
  const auto at = r.out.find("Serial Number:");
  if (at == std::string::npos) return "(none: " + r.err + ")";
  return upper(r.out.substr(at + 14, r.out.find('\n', at) - at - 14));
}

TEST(TlsServer, EveryPathNeedsTheRightPassword) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  EXPECT_EQ(s.server->url(), "https://127.0.0.1:" + std::to_string(s.port) + "/");

  const ToolResult good = curl(pki, {"-i", "-u", "prometheus:secret", s.url()});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(status_of(good.out), 200);
  EXPECT_THAT(good.out, HasSubstr("tambrixole_temperature_kelvin{channel=\"3\",label=\"\"} 4.18"));
  EXPECT_THAT(good.out, HasSubstr("\r\nStrict-Transport-Security: max-age=31536000\r\n"));

  struct Case {
    const char* path;
    std::vector<std::string> credentials;
  };
  const Case refused[] = {
      {"/metrics", {}},
      {"/metrics", {"-u", "prometheus:wrong"}},
      {"/metrics", {"-u", "grafana:secret"}},
      {"/metrics", {"-H", "Authorization: Bearer secret"}},
      {"/", {}},
      {"/app.js", {}},
      {"/api/readings", {}},
      {"/api/history?seconds=10", {}},
      {"/events", {}},
      {"/no-such-page", {}},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.credentials.begin(), c.credentials.end());
    args.push_back(s.url(c.path));
    const ToolResult r = curl(pki, args);
    EXPECT_EQ(status_of(r.out), 401) << c.path << " " << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\r\nWWW-Authenticate: Basic realm=\"tambrixole-demo\", charset=\"UTF-8\"\r\n"))
        << c.path;
    EXPECT_THAT(r.out, HasSubstr("\r\nStrict-Transport-Security: max-age=31536000\r\n")) << c.path;
    EXPECT_THAT(r.out, Not(HasSubstr("tambrixole_"))) << c.path;
  }
  // The Host check stays, before the password: a page elsewhere whose name
  // was made to resolve here is refused.
  EXPECT_EQ(status_of(curl(pki, {"-i", "-u", "prometheus:secret", "-H", "Host: rebound.example", s.url()}).out),
            403);
  // With the password, the page and its scripts too.
  for (const char* path : {"/", "/app.js", "/api/readings"}) {
    const ToolResult r = curl(pki, {"-i", "-u", "prometheus:secret", s.url(path)});
    EXPECT_EQ(status_of(r.out), 200) << path << r.err;
  }
}

TEST(TlsServer, PlainHttpAndGarbageToTheTlsPortAreClosed) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  for (const std::string& bytes : {std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                   std::string(200, 'x'), std::string("\x00\x01\x02\x03\xff\xfe\r\n\r\n", 10)}) {
    rawtest::RawClient c(s.port);
    ASSERT_TRUE(c.ok());
    c.send(bytes);
    const auto start = rawtest::steady::now();
    const std::string answer = c.read_all(3s);
    EXPECT_TRUE(c.closed()) << "held open after " << bytes.size() << " bytes";
    EXPECT_LT(rawtest::steady::now() - start, 1s);
    EXPECT_THAT(answer, Not(HasSubstr("HTTP/1.1")));
  }
  // The handshake is inside the request's deadline: a client that starts
  // one and goes quiet is closed at it.
  rawtest::RawClient quiet(s.port);
  quiet.send(std::string("\x16\x03\x01\x02\x00\x01\x00", 7));
  const auto start = rawtest::steady::now();
  EXPECT_TRUE(quiet.wait_closed(monitor::limits::request_deadline + 3s));
  EXPECT_LT(rawtest::steady::now() - start, monitor::limits::request_deadline + 2s);
}

TEST(TlsServer, ReplacedCertificateIsServedToTheNextConnection) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  const std::string first = upper(testing_support::serial_of(pki.pki.file("server.crt")));
  EXPECT_EQ(served_serial(pki, s), first);

  // A new pair renamed into place, key first, as a renewal does.
  const std::string second = upper(pki.pki.server_cert("renewed"));
  std::filesystem::rename(pki.pki.file("renewed.key"), pki.pki.file("server.key"));
  std::filesystem::rename(pki.pki.file("renewed.crt"), pki.pki.file("server.crt"));
  std::string now;
  for (int i = 0; i < 40 && (now = served_serial(pki, s)) != second; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(now, second) << all_said();

  // A key that is not the certificate's is refused: the pair in use stays,
  // and the server says why.
  pki.pki.server_cert("stray");
  std::filesystem::rename(pki.pki.file("stray.key"), pki.pki.file("server.key"));
  for (int i = 0; i < 40 && all_said().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_THAT(all_said(), HasSubstr("key"));
  EXPECT_EQ(served_serial(pki, s), second);
}

TEST(TlsServer, ReloadTakesUsersAndHeadersAndDefersWhatCannotChangeLive) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  pki.hash = bcrypt_hash("other");
  pki.write(Pki::tls("  min_version: TLS13\n"), true, "X-Frame-Options: DENY");
  // Waited for without a password: each wrong one would count against
  // the address, and enough of them before the reload would lock it out.
  ToolResult r;
  for (int i = 0; i < 40; ++i) {
    r = curl(pki, {"-i", s.url()});
    if (r.out.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  r = curl(pki, {"-i", "-u", "prometheus:other", s.url()});
  EXPECT_EQ(status_of(r.out), 200) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\r\nX-Frame-Options: DENY\r\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Strict-Transport-Security")));
  EXPECT_EQ(status_of(curl(pki, {"-i", "-u", "prometheus:secret", s.url()}).out), 401);
  EXPECT_THAT(all_said(), HasSubstr("min_version takes effect at the next start"));
  // The server goes on as it started: TLS 1.2 still taken.
  EXPECT_EQ(status_of(curl(pki, {"-i", "--tls-max", "1.2", "-u", "prometheus:other", s.url()}).out), 200);

  // Every user gone (as a file caught half-written may read): the server
  // does not open, the passwords in use stay until the next start.
  pki.write(Pki::tls("  min_version: TLS13\n"), false, "X-Frame-Options: SAMEORIGIN");
  for (int i = 0; i < 40; ++i) {
    r = curl(pki, {"-i", s.url()});
    if (r.out.find("\r\nX-Frame-Options: SAMEORIGIN\r\n") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status_of(r.out), 401) << r.out;
  EXPECT_THAT(all_said(), HasSubstr("basic_auth_users is gone; the passwords in use stay"));
  EXPECT_EQ(status_of(curl(pki, {"-i", "-u", "prometheus:other", s.url()}).out), 200);
}

TEST(TlsServer, LowestVersionIsKept) {
  Pki pki;
  pki.write(Pki::tls("  min_version: TLS13\n"));
  Served s(pki);
  EXPECT_NE(curl(pki, {"--tls-max", "1.2", "-u", "prometheus:secret", s.url()}).status, 0);
  EXPECT_EQ(status_of(curl(pki, {"-i", "-u", "prometheus:secret", s.url()}).out), 200);
}

TEST(TlsServer, ClientCertificateFromTheCaRequired) {
  Pki pki;
  pki.pki.other_ca_client();
  std::filesystem::copy_file(pki.pki.file("ca.crt"), pki.pki.file("clients.crt"));
  pki.write(Pki::tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: clients.crt\n"), false);
  Served s(pki);
  const auto with = [&](const std::string& name) {
    return curl(pki, {"-i", "--cert", pki.pki.file(name + ".crt"), "--key", pki.pki.file(name + ".key"), s.url()});
  };
  const ToolResult none = curl(pki, {"-i", s.url()});
  EXPECT_NE(status_of(none.out), 200) << none.out;
  const ToolResult stranger = with("stranger");
  EXPECT_NE(status_of(stranger.out), 200) << stranger.out;
  EXPECT_THAT(stranger.out + none.out, Not(HasSubstr("tambrixole_")));
  const ToolResult client = with("client");
  EXPECT_EQ(status_of(client.out), 200) << client.err;
  EXPECT_THAT(client.out, HasSubstr("tambrixole_temperature_kelvin"));
  // A server certificate is not a client's.
  EXPECT_NE(status_of(with("server").out), 200);

  // The client CA replaced: the next handshakes are checked against the
  // new one.
  std::filesystem::copy_file(pki.pki.file("stranger-ca.crt"), pki.pki.file("clients.crt.new"));
  std::filesystem::rename(pki.pki.file("clients.crt.new"), pki.pki.file("clients.crt"));
  bool taken = false;
  for (int i = 0; i < 40 && !(taken = status_of(with("stranger").out) == 200); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(taken) << all_said();
  EXPECT_NE(status_of(with("client").out), 200);
}

// The verdict is kept: only the first of a scraper's requests costs a
// bcrypt. 200 scrapes, each on a connection of its own (a handshake each),
// in well under 2 s.
TEST(TlsServer, KeptVerdictMakesRepeatedScrapesCheap) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  // The first request waits for the check, and its connection is kept for
  // the next one all the same.
  const ToolResult first = curl(pki, {"-u", "prometheus:secret", "-w", "%{http_code} %{num_connects}\n", "-o",
                                      "/dev/null", s.url(), "-o", "/dev/null", s.url()});
  EXPECT_EQ(first.out, "200 1\n200 0\n") << first.err;

  std::vector<std::string> args = {"-u", "prometheus:secret", "-H", "Connection: close", "-w", "%{http_code}\n"};
  for (int i = 0; i < 200; ++i)
    for (const std::string& a : {std::string("-o"), std::string("/dev/null"), s.url()}) args.push_back(a);
  const auto start = rawtest::steady::now();
  const ToolResult r = curl(pki, args);
  const auto took = rawtest::steady::now() - start;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 200);
  EXPECT_EQ(r.out.find_first_not_of("200\n"), std::string::npos) << r.out;
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// 100 wrong passwords a second from several addresses, each one new (a
// bcrypt each, until the address is limited), beside a scraper whose p99
// stays under 50 ms.
TEST(TlsServer, WrongPasswordFloodLeavesTheScraperServed) {
  Pki pki;
  pki.write(Pki::tls());
  Served s(pki);
  ASSERT_EQ(status_of(curl(pki, {"-i", "-u", "prometheus:secret", s.url()}).out), 200);
  std::atomic<bool> done{false};
  std::vector<std::thread> flood;
  std::vector<std::string> codes(4);
  for (int a = 0; a < 4; ++a)
    flood.emplace_back([&, a] {
      const std::string from = "127.0.0." + std::to_string(a + 2);
      for (int round = 0; !done.load(); ++round) {
        // At the lowest priority: the flood stands for other machines, and
        // on a small one its clients' handshakes must not take the cores
        // the server and the scraper are measured on.
        std::vector<std::string> args = {"nice", "-n", "19", "curl", "--rate", "25/s"};
        for (int i = 0; i < 25; ++i) {
          if (i) args.push_back("--next");
          for (const std::string& x :
               {std::string("--cacert"), pki.pki.file("ca.crt"), std::string("--interface"), from,
                std::string("-u"), "prometheus:guess-" + std::to_string(round) + "-" + std::to_string(i),
                std::string("-o"), std::string("/dev/null"), std::string("-w"), std::string("%{http_code}\n"),
                std::string("-sS"), s.url()})
            args.push_back(x);
        }
        codes[a] += run_tool(args, 30s).out;
      }
    });
  std::vector<std::string> args = {"-u", "prometheus:secret",           "--rate", "20/s",
                                   "-w", "%{http_code} %{time_total}\n"};
  for (int i = 0; i < 100; ++i)
    for (const std::string& a : {std::string("-o"), std::string("/dev/null"), s.url()}) args.push_back(a);
  const ToolResult scrapes = curl(pki, args);
  done = true;
  for (auto& t : flood) t.join();

  std::vector<double> times;
  std::istringstream in(scrapes.out);
  for (int code; in >> code;) {
    double t = 0;
    in >> t;
    EXPECT_EQ(code, 200);
    times.push_back(t);
  }
  ASSERT_EQ(times.size(), 100u) << scrapes.err;
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[98], 0.050) << "p99 " << times[98] * 1000 << " ms, max " << times.back() * 1000 << " ms";
  for (const std::string& c : codes) {
    EXPECT_THAT(c, Not(HasSubstr("200")));
    EXPECT_THAT(c, HasSubstr("429"));  // each address limited
  }
}

// A connection waiting for its password check is not lost when the server
// stops: it is ended, and the stop does not wait on it.
TEST(TlsServer, StopEndsConnectionsWaitingForTheirCheck) {
  Pki pki;
  pki.hash = bcrypt_hash("secret", 14);  // a second or so a check
  pki.write(Pki::tls());
  auto s = std::make_unique<Served>(pki);
  ToolResult r;
  std::thread client([&] { r = curl(pki, {"-i", "-u", "prometheus:secret", s->url()}); });
  std::this_thread::sleep_for(300ms);
  const auto start = rawtest::steady::now();
  s->server->stop();
  EXPECT_LT(rawtest::steady::now() - start, 3s);
  client.join();
  EXPECT_NE(status_of(r.out), 200);
  s.reset();
}

// Nor on its deadline: a check that outlasts it (a costly hash) ends the
// connection at the deadline, like any request not answered by then.
TEST(TlsServer, ConnectionWaitingForItsCheckClosedAtTheDeadline) {
  Pki pki;
  pki.hash = bcrypt_hash("secret", 17);  // several seconds a check
  pki.write(Pki::tls());
  Served s(pki);
  const auto start = rawtest::steady::now();
  const ToolResult r = curl(pki, {"-i", "-u", "prometheus:secret", s.url()});
  const auto took = rawtest::steady::now() - start;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 52) << r.err;  // closed without an answer
  EXPECT_GE(took, monitor::limits::request_deadline - 500ms);
  EXPECT_LT(took, monitor::limits::request_deadline + 2s);
}

TEST(WebFront, ExposureBeyondLoopbackSaysWhatIsMissing) {
  Pki pki;
  struct Case {
    std::string tls;
    bool users;
    const char* says;  // nullptr: nothing
  };
  const Case cases[] = {
      {"", false, "unencrypted and unauthenticated to the network; give --web-config FILE"},
      {"", true, "cross the network unencrypted"},
      {Pki::tls(), false, "no password"},
      {Pki::tls(), true, nullptr},
      {Pki::tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"), false, nullptr},
  };
  EXPECT_THAT(monitor::WebFront::exposure(nullptr, false, "0.0.0.0:9750"),
              HasSubstr("--listen 0.0.0.0:9750 is beyond loopback: the readings are served unencrypted and "
                        "unauthenticated to the network"));
  EXPECT_EQ(monitor::WebFront::exposure(nullptr, true, "127.0.0.1:9750"), "");
  for (const Case& c : cases) {
    pki.write(c.tls, c.users);
    const monitor::WebFront front(pki.config, nullptr);
    const std::string text = monitor::WebFront::exposure(&front, false, "0.0.0.0:9750");
    if (c.says)
      EXPECT_THAT(text, HasSubstr(c.says)) << c.tls;
    else
      EXPECT_EQ(text, "") << c.tls;
    EXPECT_EQ(monitor::WebFront::exposure(&front, true, "127.0.0.1:9750"), "");
  }
}

// Passwords without TLS (a lab's own network): the same gate over HTTP.
TEST(TlsServer, PasswordsOverPlainHttp) {
  Pki pki;
  pki.write("", true, "");
  Served s(pki);
  EXPECT_EQ(s.server->url(), "http://127.0.0.1:" + std::to_string(s.port) + "/");
  httplib::Client c("127.0.0.1", s.port);
  const auto none = c.Get("/metrics");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  c.set_basic_auth("prometheus", "secret");
  const auto good = c.Get("/metrics");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_THAT(good->body, HasSubstr("tambrixole_temperature_kelvin"));
}

}  // namespace
