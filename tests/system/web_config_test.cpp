// --listen with --web-config against the simulator: a real Prometheus
// scraping over HTTPS with a password, and the live page in Chromium
// trusting the test CA's server certificate by its key, with the password.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "demo_run.h"
#include "prometheus_run.h"
#include "layout.h"
#include "page_driver.h"
#include "test_pki.h"

namespace systest {
namespace {

using ::testing::HasSubstr;
using testing_support::bcrypt_hash;
using testing_support::TestPki;

// A test CA's certificate for 127.0.0.1, the password "secret" for
// "prometheus", and the web config naming them.
struct WebConfigFiles {
  TestPki pki;
  std::string config = pki.file("web.yml");
  WebConfigFiles() {
    write_file(config,
               "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
               "basic_auth_users:\n  prometheus: " +
                   bcrypt_hash("secret") + "\n");
  }
};

std::string query(const std::string& prometheus, const std::string& expr) {
  httplib::Client c("http://" + prometheus);
  c.set_connection_timeout(5);
  c.set_read_timeout(5);
  const auto r = c.Get("/api/v1/query?query=" + expr);
  return r && r->status == 200 ? r->body : "";
}

TEST(WebConfig, PrometheusScrapesOverHttpsWithAPassword) {
  WebConfigFiles files;
  DemoRun run(RunConfig()
                  .sim({"--rate", "24"})
                  .args({"--listen", "127.0.0.1:0", "--web-config", files.config})
                  .errors_to_file());
  const auto addr = listening_address(run, "https");
  ASSERT_TRUE(addr) << run.err() << run.term().last().dump();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  TempDir dir;
  write_file(dir.file("password"), "secret");
  write_file(dir.file("prometheus.yml"),
             "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: tambrixole\n    scheme: https\n"
             "    tls_config:\n      ca_file: " +
                 files.pki.file("ca.crt") +
                 "\n    basic_auth:\n      username: prometheus\n      password_file: " + dir.file("password") +
                 "\n    static_configs:\n      - targets: ['" + *addr + "']\n");
  PrometheusRun prometheus(dir.file("prometheus.yml"), dir.path());
  ASSERT_TRUE(prometheus.address()) << prometheus.log();
  const std::string prom = *prometheus.address();

  std::string up, kelvin;
  const bool scraped = wait_until(
      [&] {
        up = query(prom, "up");
        kelvin = query(prom, "tambrixole_temperature_kelvin");
        return up.find(R"("value":)") != std::string::npos && kelvin.find(R"("channel":"1")") != std::string::npos;
      },
      30s);
  EXPECT_TRUE(scraped) << up << "\n" << kelvin << "\n" << prometheus.log();
  EXPECT_THAT(up, HasSubstr(R"("job":"tambrixole"},"value":[)"));
  EXPECT_THAT(up, testing::MatchesRegex(R"(.*"value":\[[0-9.]+,"1"\].*)"));
  // With a wrong password, the same server says no: it is the password
  // that lets Prometheus in.
  write_file(dir.file("password"), "wrong");
  std::string down;
  EXPECT_TRUE(wait_until(
      [&] {
        down = query(prom, "up");
        return down.find(R"(,"0"])") != std::string::npos;
      },
      30s))
      << down;
}

// The certificate's key as Chromium names it for
// --ignore-certificate-errors-spki-list: the SHA-256 of its
// SubjectPublicKeyInfo, base64.
std::string spki_hash(const std::string& cert) {
  const auto r = run_command({"sh", "-c",
                              "openssl x509 -in " + sh_quote(cert) +
                                  " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                                  "-binary | base64"});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(WebConfig, BrowserShowsReadingsOverHttpsWithThePassword) {
  WebConfigFiles files;
  DemoRun run(RunConfig()
                  .sim({"--rate", "24"})
                  .args({"--listen", "127.0.0.1:0", "--web-config", files.config})
                  .errors_to_file());
  const auto addr = listening_address(run, "https");
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  // Trusted by its key alone: a certificate error would stop the page
  // (this is not --ignore-certificate-errors).
  PageDriver page({"--ignore-certificate-errors-spki-list=" + spki_hash(files.pki.file("server.crt"))});
  ASSERT_TRUE(page.ok()) << page.log();
  ASSERT_TRUE(page.header("Authorization", "Basic cHJvbWV0aGV1czpzZWNyZXQ="));  // prometheus:secret
  ASSERT_TRUE(page.open("https://" + *addr + "/")) << page.error();
  EXPECT_TRUE(page.wait("document.querySelectorAll('#latest tbody tr').length >= 6")) << page.error();
  EXPECT_EQ(page.eval("window.isSecureContext && location.protocol").value_or(""), "\"https:\"");
  // The page's stream: readings still arrive.
  EXPECT_TRUE(
      page.wait("document.getElementById('age') && !document.getElementById('age').classList.contains('stale')"))
      << page.error();
  const auto problems = page.ask(R"({"do":"problems"})");
  EXPECT_EQ(problems.value_or("none"), R"({"csp":[],"errors":[],"console":[]})");
}

}  // namespace
}  // namespace systest
