// --listen against the simulator: what a real Prometheus scrapes, what
// promtool says of it, and the requests the server refuses or limits.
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

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "demo_run.h"
#include "prometheus_run.h"
#include "layout.h"
#include "page_driver.h"
#include "raw_client.h"

namespace systest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// N event streams on threads of their own, each body kept; ended and
// joined on destruction (or by end()). Every client exists before the first
// thread starts, and one request has gone out from this thread, since the
// HTTP library builds its parsers lazily, in function-local statics of a
// library the thread sanitizer cannot see into.
class EventStreams {
 public:
  EventStreams(const std::string& addr, int n) : bodies_(static_cast<std::size_t>(n)) {
    for (int i = 0; i < n; ++i) clients_.push_back(std::make_unique<httplib::Client>("http://" + addr));
    if (!clients_[0]->Get("/metrics")) return;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      threads_.emplace_back([this, i] {
        clients_[i]->Get("/events", [this, i](const char* data, std::size_t size) {
          if (bodies_[i].empty()) ++opened_;
          bodies_[i].append(data, size);
          return !enough_.load();
        });
      });
    }
  }
  ~EventStreams() { end(); }
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  // Whether all of them got their first bytes.
  bool all_open() const { return opened_.load() == static_cast<int>(clients_.size()); }
  void end() {
    enough_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // After end().
  const std::vector<std::string>& bodies() const { return bodies_; }

 private:
  std::vector<std::unique_ptr<httplib::Client>> clients_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> threads_;
  std::atomic<int> opened_{0};
  std::atomic<bool> enough_{false};
};

httplib::Result get(const std::string& addr, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client c("http://" + addr);
  c.set_connection_timeout(5);
  c.set_read_timeout(5);
  return c.Get(path.c_str(), headers);
}

pid_t parent_of(pid_t pid) {
  std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string comm_end;
  // "PID (COMM) STATE PPID ...": the command may hold blanks, so skip past ")".
  const std::string all = stat.str();
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

struct DataFrame {
  int channel;
  double kelvin, hertz;
  std::string kelvin_text, hertz_text;  // as sent, without leading blanks
};

std::vector<DataFrame> data_frames(const std::vector<Frame>& frames) {
  std::vector<DataFrame> out;
  for (const auto& f : frames) {
    if (!expected_row(f)) continue;
    std::istringstream in(f.text.substr(0, f.text.size() - 4));
    std::string d;
    DataFrame df{};
    in >> d >> df.channel >> df.kelvin_text >> df.hertz_text;
    df.kelvin = std::stod(df.kelvin_text);
    df.hertz = std::stod(df.hertz_text);
    out.push_back(df);
  }
  return out;
}

// METRIC's value per channel, as Prometheus answers /api/v1/query.
std::map<int, double> query_by_channel(const std::string& prometheus, const std::string& metric) {
  std::map<int, double> out;
  auto res = get(prometheus, "/api/v1/query?query=" + metric);
  if (!res || res->status != 200) return out;
  static const std::regex sample(R"re("channel":"(\d+)"[^}]*\},"value":\[[0-9.e+]+,"([^"]+)"\])re");
  for (std::sregex_iterator it(res->body.begin(), res->body.end(), sample), end; it != end; ++it)
    out[std::stoi((*it)[1])] = std::stod((*it)[2]);
  return out;
}

// Stops the simulator (the demo's parent) until destroyed, so that what
// the program knows stops changing.
class FrozenSim {
 public:
  explicit FrozenSim(DemoRun& run) {
    const auto demo = run.pid();
    if (!demo) return;
    const pid_t sim = parent_of(*demo);
    if (process_alive(sim, "tambrixole-sim") && kill(sim, SIGSTOP) == 0) pid_ = sim;
  }
  ~FrozenSim() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  FrozenSim(const FrozenSim&) = delete;
  FrozenSim& operator=(const FrozenSim&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The last data line per channel among those the program decoded: the first
// N sent, N from /api/readings (a line cut short by the stop is not among
// them). Empty when the program cannot be asked.
std::map<int, DataFrame> last_decoded(const DemoRun& run, const std::string& addr) {
  std::map<int, DataFrame> out;
  auto r = get(addr, "/api/readings");
  if (!r) return out;
  std::smatch m;
  static const std::regex data_lines(R"("data_lines":(\d+))");
  if (!std::regex_search(r->body, m, data_lines)) return out;
  const auto sent = data_frames(run.frames());
  const auto n = std::min<std::size_t>(std::stoul(m[1]), sent.size());
  for (std::size_t i = 0; i < n; ++i) out[sent[i].channel] = sent[i];
  return out;
}

std::string prometheus_yml(const std::string& target) {
  // The shape of monitoring/prometheus.yml, one instrument.
  return "global:\n"
         "  scrape_interval: 1s\n"
         "scrape_configs:\n"
         "  - job_name: tambrixole\n"
         "    static_configs:\n"
         "      - targets: ['" +
         target +
         "']\n"
         "        labels:\n"
         "          instrument: cryostat-a\n";
}

TEST(Monitor, PrometheusReadsTheLastValueSentForEveryChannel) {
  DemoRun run(RunConfig().sim({"--rate", "24"}).args({"--listen", "127.0.0.1:0"}).errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err() << run.term().last().dump();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  TempDir dir;
  write_file(dir.file("prometheus.yml"), prometheus_yml(*addr));
  PrometheusRun prometheus(dir.file("prometheus.yml"), dir.path());
  ASSERT_TRUE(prometheus.address()) << prometheus.log();
  const std::string prom = *prometheus.address();

  // promtool on what this run serves, mid-acquisition.
  ASSERT_TRUE(wait_until([&] { return data_frames(run.frames()).size() >= 12; }));
  auto metrics = get(*addr, "/metrics");
  ASSERT_TRUE(metrics);
  write_file(dir.file("metrics.txt"), metrics->body);
  const auto check = run_command({"sh", "-c", "promtool check metrics < " + sh_quote(dir.file("metrics.txt"))});
  EXPECT_EQ(check.status, 0) << check.out << check.err << metrics->body;

  FrozenSim frozen(run);
  ASSERT_TRUE(frozen.ok());
  std::map<int, double> expected;
  std::map<int, double> got;
  const bool same = wait_until(
      [&] {
        expected.clear();
        for (const auto& [channel, f] : last_decoded(run, *addr)) expected[channel] = f.kelvin;
        got = query_by_channel(prom, "tambrixole_temperature_kelvin");
        return !expected.empty() && got == expected;
      },
      30s);
  EXPECT_TRUE(same) << ::testing::PrintToString(got) << " vs sent " << ::testing::PrintToString(expected) << "\n"
                    << prometheus.log();
  EXPECT_EQ(expected.size(), 6u) << "the default instrument streams channels 1-6";
}

// Text from the instrument with markup in it, as the record allows (eight
// characters): it must show as those characters wherever it appears.
TEST(Monitor, BrowserShowsEveryChannelAndTheInstrumentsTextAsText) {
  DemoRun run(RunConfig()
                  .sim({"--rate", "24", "--serial", "<u>x</u>", "--unit", "<i>y</i>", "--label", "3=<b>z</b>"})
                  .args({"--listen", "127.0.0.1:0"})
                  .errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(wait_until([&] { return data_frames(run.frames()).size() >= 18; }));
  FrozenSim frozen(run);
  ASSERT_TRUE(frozen.ok());
  // Wait for the program to have decoded every complete line sent.
  std::map<int, DataFrame> last;
  wait_until([&] {
    auto now = last_decoded(run, *addr);
    const bool settled = !now.empty() && now.size() == last.size() &&
                         std::equal(now.begin(), now.end(), last.begin(), [](const auto& a, const auto& b) {
                           return a.first == b.first && a.second.kelvin_text == b.second.kelvin_text &&
                                  a.second.hertz_text == b.second.hertz_text;
                         });
    last = std::move(now);
    return settled;
  });
  ASSERT_EQ(last.size(), 6u);

  PageDriver page;
  ASSERT_TRUE(page.ok()) << page.log();
  ASSERT_TRUE(page.open("http://" + *addr + "/")) << page.error();
  // Every channel a row, a legend entry and a trace in both plots; the page
  // draws once a second, so a second more lets the last readings in.
  ASSERT_TRUE(page.wait(
      "document.querySelectorAll('#latest tbody tr').length === " + std::to_string(last.size()) +
      " && document.querySelectorAll('#frequency-legend .entry').length === " + std::to_string(last.size())))
      << page.error();
  std::this_thread::sleep_for(1500ms);
  const auto shown_now = page.shown();
  ASSERT_TRUE(shown_now) << page.error();
  const std::string& shown = *shown_now;
  EXPECT_TRUE(page.screenshot(std::string(TAMBRIXOLE_PAGE_SCREENSHOT_DIR) + "/monitor-page.png")) << page.error();
  EXPECT_THAT(shown, HasSubstr("\"serial\":\"<u>x</u>\""));
  EXPECT_THAT(shown, HasSubstr("\"unit\":\"<i>y</i>\""));
  EXPECT_THAT(shown, HasSubstr("\"phase\":\"acquiring\""));
  EXPECT_THAT(shown, HasSubstr("\"markup_elements\":0"));
  const std::string legend = R"(["INLET","OUTLET","<b>z</b>","SHIELD","SAMPLE","MAGNET"])";
  EXPECT_THAT(shown, HasSubstr("\"temperature_legend\":" + legend));
  EXPECT_THAT(shown, HasSubstr("\"frequency_legend\":" + legend));
  const char* labels[] = {"", "INLET", "OUTLET", "<b>z</b>", "SHIELD", "SAMPLE", "MAGNET"};
  for (const auto& [channel, f] : last) {
    const std::string row = "[\"" + std::to_string(channel) + "\",\"" + labels[channel] + "\",\"" + f.kelvin_text +
                            "\",\"" + f.hertz_text + "\",";
    EXPECT_THAT(shown, HasSubstr(row)) << "channel " << channel;
    // Its trace (a line: two points at least), without a gap, in both plots.
    for (const std::string plot : {"temperature", "frequency"}) {
      const auto ch = std::to_string(channel);
      EXPECT_GE(std::stoi(PageDriver::members(shown, plot + "_points")[ch]), 2) << plot << " " << ch << shown;
      EXPECT_EQ(PageDriver::members(shown, plot + "_gaps")[ch], "[]") << plot << " " << ch;
    }
  }
  // The instrument is silent now (the test stopped it): the age turns red.
  EXPECT_TRUE(page.wait("document.getElementById('age').classList.contains('stale')")) << page.error();
  const auto problems = page.ask(R"({"do":"problems"})");
  EXPECT_EQ(problems.value_or("none"), R"({"csp":[],"errors":[],"console":[]})");
}

TEST(Monitor, RequestsRefusedAndLimited) {
  DemoRun run(RunConfig()
                  .sim({"--rate", "24", "--label", "3=<u>x</u>"})
                  .args({"--listen", "127.0.0.1:0"})
                  .errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  const std::string port = addr->substr(addr->find(':') + 1);

  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
    const char* body;  // a part of it
  };
  const Case cases[] = {
      {"metrics", "/metrics", {}, 200, "tambrixole_phase{phase=\"acquiring\"} 1"},
      {"instrument text stays text", "/api/readings", {}, 200, "\"OUTLET\",\"<u>x</u>\""},
      {"localhost by name", "/metrics", {{"Host", "localhost:" + port}}, 200, "# TYPE"},
      {"another name that resolves here", "/metrics", {{"Host", "attacker.example:" + port}}, 403, ""},
      {"the page", "/", {}, 200, "<script src=\"/app.js\">"},
      {"the chart library", "/dygraph.min.js", {}, 200, "Dygraph"},
      {"seconds must be a number", "/api/history?seconds=1e3", {}, 400, ""},
      {"seconds clamped", "/api/history?seconds=999999", {}, 200, "\"seconds\":3600"},
      {"no such page", "/nothing", {}, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = get(*addr, c.path, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_THAT(res->body, HasSubstr(c.body));
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'");
    }
  }
  httplib::Client poster("http://" + *addr);
  auto post = poster.Post("/metrics", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);

  // Sixteen event streams at once; a seventeenth, a page just opened, gets
  // its stream, the oldest is dropped for it, and /metrics still answers.
  EventStreams streams(*addr, 16);
  ASSERT_TRUE(wait_until([&] { return streams.all_open(); }));
  int status = 0;
  std::string first;
  httplib::Client extra("http://" + *addr);
  extra.set_read_timeout(5);
  extra.Get(
      "/events",
      [&](const httplib::Response& r) {
        status = r.status;
        return r.status == 200;
      },
      [&](const char* data, std::size_t size) {
        first.append(data, size);
        return first.find("\n\n") == std::string::npos;
      });
  EXPECT_EQ(status, 200);
  EXPECT_THAT(first, HasSubstr("retry: 2000\n\n"));
  auto metrics = get(*addr, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  // Let the streams carry a few readings each, then end them.
  std::this_thread::sleep_for(1s);
  streams.end();
  // (The dropped one may have had none.)
  static const std::regex id(R"(\nid: (\d+)\n)");
  int without = 0;
  for (const auto& body : streams.bodies()) {
    std::vector<unsigned long> ids;
    for (std::sregex_iterator it(body.begin(), body.end(), id), end; it != end; ++it)
      ids.push_back(std::stoul((*it)[1]));
    without += ids.empty();
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << body;
  }
  EXPECT_LE(without, 1);
}

// The screen holds the newest rows: the last ones of DECODED, in order.
void expect_newest_rows_shown(DemoRun& run, const std::vector<std::string>& decoded) {
  const auto s = settled_capture(run.term());
  ASSERT_TRUE(s);
  std::vector<std::string> shown;
  for (int y = window_top; y <= window_bottom; ++y)
    if (is_data_row(s->line(y))) shown.push_back(s->line(y));
  ASSERT_GE(shown.size(), 10u) << s->dump();
  EXPECT_TRUE(std::equal(shown.rbegin(), shown.rend(), decoded.rbegin())) << s->dump();
}

// Under load: sixteen event streams and fifty clients fetching /metrics and
// /api/history in a loop with wrk. /metrics still answers, and every data
// line sent is a row on the screen and a reading in /api/history.
TEST(Monitor, UnderLoadEveryLineIsARowAndInTheHistory) {
  DemoRun run(
      RunConfig().sim({"--rate", "100", "--labels-all"}).args({"--listen", "127.0.0.1:0"}).errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  EventStreams streams(*addr, 16);
  ASSERT_TRUE(wait_until([&] { return streams.all_open(); }));

  TempDir dir;
  write_file(dir.file("mix.lua"),
             "local n = 0\n"
             "request = function()\n"
             "  n = n + 1\n"
             "  if n % 2 == 0 then return wrk.format('GET', '/metrics') end\n"
             "  return wrk.format('GET', '/api/history?seconds=60')\n"
             "end\n");
  std::atomic<bool> wrk_done{false};
  CommandResult load;
  std::thread wrk([&] {
    load = run_command({"wrk", "-t", "2", "-c", "50", "-d", "4s", "--timeout", "5s", "-s", dir.file("mix.lua"),
                        "http://" + *addr + "/"},
                       30s);
    wrk_done = true;
  });
  int answered = 0, asked = 0;
  while (!wrk_done) {
    auto r = get(*addr, "/metrics");
    ++asked;
    if (r && r->status == 200) ++answered;
    std::this_thread::sleep_for(200ms);
  }
  wrk.join();
  EXPECT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_THAT(load.out, Not(HasSubstr("Non-2xx"))) << load.out;
  EXPECT_EQ(answered, asked);
  EXPECT_GT(asked, 0);

  FrozenSim frozen(run);
  ASSERT_TRUE(frozen.ok());
  // Everything decoded: the count stops changing.
  std::string before, now;
  wait_until([&] {
    before = now;
    std::this_thread::sleep_for(100ms);
    auto r = get(*addr, "/api/readings");
    now = r ? r->body : "";
    return !now.empty() && now == before;
  });
  const auto sent = expected_rows(run.frames());
  auto history = get(*addr, "/api/history?seconds=3600");
  ASSERT_TRUE(history);
  std::vector<std::string> rows;
  static const std::regex reading(
      R"re(\{"seq":(\d+),"time":[0-9.]+,"channel":(\d+),"temperature_K":([0-9.e+-]+),"frequency_Hz":([0-9.e+-]+),"elapsed_s":[0-9.]+\})re");
  std::vector<unsigned long> seqs;
  for (std::sregex_iterator it(history->body.begin(), history->body.end(), reading), end; it != end; ++it) {
    seqs.push_back(std::stoul((*it)[1]));
    char row[64];
    std::snprintf(row, sizeof row, "%2d:   %6.2f K   %10.3f Hz", std::stoi((*it)[2]), std::stod((*it)[3]),
                  std::stod((*it)[4]));
    rows.push_back(row);
  }
  // At most one line was on its way when the simulator stopped.
  ASSERT_GE(rows.size() + 1, sent.size());
  ASSERT_LE(rows.size(), sent.size());
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), sent.begin()));
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
  EXPECT_THAT(now, HasSubstr("\"rejected_lines\":0"));
  EXPECT_THAT(now, HasSubstr("\"dropped_bytes\":0"));

  expect_newest_rows_shown(run, rows);
}

double rss_mib(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The attacks at once, from many loopback addresses, while the program
// records: header floods, slow headers, idle connections, event streams and
// history answers never read. /metrics answers throughout, the program
// grows by less than 64 MiB, and every data line sent is a row on the
// screen and in the record.
TEST(Monitor, UnderAttackNoRowIsLostOnScreenOrInTheRecord) {
  TempDir dir;
  const std::string csv = dir.file("run.csv");
  DemoRun run(RunConfig()
                  .sim({"--rate", "100", "--labels-all"})
                  .args({"--listen", "127.0.0.1:0", "--record", csv})
                  .errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  const int port = std::stoi(addr->substr(addr->find(':') + 1));
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  const double before = rss_mib(*pid);

  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  auto from = [](int block, int i) { return "127.0." + std::to_string(block) + "." + std::to_string(i + 1); };
  for (int i = 0; i < 8; ++i)  // header lines as fast as they go, again after each 431
    attackers.emplace_back([&, i] {
      const std::string line = "X-Flood: " + std::string(8000, 'a') + "\r\n";
      while (!stop) {
        rawtest::RawClient c(port, from(20, i).c_str());
        bool open = c.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        while (open && !stop) open = c.send(line);
      }
    });
  attackers.emplace_back([&] {  // 100 slow and 300 idle connections, made anew when closed
    std::vector<std::unique_ptr<rawtest::RawClient>> held;
    while (!stop) {
      std::erase_if(held, [](auto& c) { return c->wait_closed(0ms); });
      while (held.size() < 400 && !stop) {
        held.push_back(std::make_unique<rawtest::RawClient>(port, from(21, held.size() % 30).c_str()));
        if (held.size() <= 100) held.back()->send("G");
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<std::unique_ptr<rawtest::RawClient>> unread;  // never read
  for (int i = 0; i < 24; ++i) {
    unread.push_back(std::make_unique<rawtest::RawClient>(port, from(22, i % 4).c_str()));
    const int small = 4096;
    setsockopt(unread.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    unread.back()->send(i < 8 ? "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              : "GET /api/history?seconds=3600 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  int answered = 0, asked = 0;
  double peak = before;
  for (auto end = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < end;) {
    httplib::Client c("http://" + *addr);
    c.set_connection_timeout(2);
    c.set_read_timeout(2);
    auto r = c.Get("/metrics");
    ++asked;
    if (r && r->status == 200) ++answered;
    peak = std::max(peak, rss_mib(*pid));
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  unread.clear();
  EXPECT_EQ(answered, asked) << "/metrics within 2 s, every time";
  EXPECT_LT(peak - before, rawtest::rss_bound_mib) << "MiB";

  FrozenSim frozen(run);
  ASSERT_TRUE(frozen.ok());
  std::string before_text, now;
  wait_until(
      [&] {  // everything decoded and recorded (rows reach the file within a second)
        before_text = now;
        std::this_thread::sleep_for(1200ms);
        auto r = get(*addr, "/api/readings");
        now = r ? r->body + read_file(csv) : "";
        return !now.empty() && now == before_text;
      },
      20s);
  const auto sent = data_frames(run.frames());
  std::istringstream record(read_file(csv));
  std::string line;
  std::getline(record, line);  // the header
  std::size_t rows = 0;
  bool same = true;
  while (std::getline(record, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    same = same && rows < sent.size() && f.size() == 8 && std::stoi(f[4]) == sent[rows].channel &&
           std::stod(f[6]) == sent[rows].kelvin && std::stod(f[7]) == sent[rows].hertz;
    ++rows;
  }
  // At most one line was on its way when the simulator stopped.
  EXPECT_GE(rows + 1, sent.size());
  EXPECT_TRUE(same) << "the record's rows are the lines sent, in order";

  const auto expected = expected_rows(run.frames());
  expect_newest_rows_shown(
      run, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(rows)));
  EXPECT_THAT(now, HasSubstr("\"rejected_lines\":0"));
  EXPECT_THAT(now, HasSubstr("\"dropped_bytes\":0"));
}

TEST(Monitor, WithoutListenNoSocketIsOpen) {
  DemoRun run;
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  const std::string fds = "/proc/" + std::to_string(*pid) + "/fd";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    ++files;
    EXPECT_THAT(std::filesystem::read_symlink(entry.path()).string(), Not(HasSubstr("socket:")));
  }
  EXPECT_GT(files, 0);
}

TEST(Monitor, PortInUseIsOneLineAndExitSeven) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  DemoRun run(RunConfig().sim({}).args({"--listen", where}).errors_to_file());
  EXPECT_EQ(run.wait_exit(), 7) << "a restart does not free the port";
  // The holder is this test's own process (the tmux server it starts does
  // not inherit the socket).
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  EXPECT_EQ(run.err(), "tambrixole-demo: cannot listen on " + where + ": address already in use by " + self +
                           " (pid " + std::to_string(::getpid()) +
                           "); end that program, or choose another port (:0 lets the system choose one)\n");
  EXPECT_TRUE(run.received().empty()) << "nothing is sent to the instrument";
  close(fd);
}

}  // namespace
}  // namespace systest
