// The live page as a lab watches a run, in headless Chromium, against an
// instrument the test plays itself: a cold stage at 4 K beside stages at
// 300 K, numbers the record writes in forms of their own, fields that do not
// convert, one channel silent for 20 s while the others go on, the page's
// connection dropped twice, and the end of the run. The page's CSV of a
// window is held against the --record file of the same run, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "demo_run.h"
#include "layout.h"
#include "page_driver.h"
#include "record_days.h"
#include "scripted_instrument.h"

namespace systest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Lines the feeder sends first: numbers whose record text is not what a
// plain conversion gives (-0, 1e+05, 1e-04, 1.25e-05, 1.5e+07), readings at
// or below 0 K, and fields that do not convert (a row without a channel and
// label, one without a temperature). Columns: channel 3-4, kelvin 6-11,
// hertz 13-20.
const char* const odd_lines[] = {
    "D 02  -0.00 100000.0", "D 04 0.0001 1.25E-05", "D 03   0.00 1.50E+07",
    "D 01  -1.50 4955.500", "D ?? 100.00 1000.000", "D 01 abc.de 4955.500",
};

struct Stage {
  int channel;
  double kelvin, hertz;
};
// The instrument's channels: the sample stages at 300 K and 77 K, the cold
// head at 4 K, a shield at 40 K.
constexpr Stage stages[] = {{1, 295.5, 4955.5}, {2, 77.25, 3990.125}, {3, 4.18, 2048.5}, {4, 40.5, 2490.0}};

// Sends the odd lines (unless told not to), then one line every 40 ms for
// the channels in turn, leaving out those told to be silent, until stopped.
class Feeder {
 public:
  explicit Feeder(ScriptedInstrument& instrument, bool odd = true)
      : instrument_(instrument), odd_(odd), thread_([this] { run(); }) {}
  ~Feeder() { stop(); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  void silence(int channel, bool on) { silent_[static_cast<std::size_t>(channel)] = on; }
  // Stops and says how many lines were sent.
  int stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  void run() {
    for (const char* line : odd_lines) {
      if (!odd_) break;
      instrument_.send(framed(line));
      ++sent_;
    }
    for (int i = 0; !stopping_; ++i) {
      const Stage& s = stages[static_cast<std::size_t>(i) % std::size(stages)];
      if (!silent_[static_cast<std::size_t>(s.channel)]) {
        instrument_.send(data_line(s.channel, s.kelvin + 0.01 * (i % 7), s.hertz + 0.125 * (i % 5)));
        ++sent_;
      }
      std::this_thread::sleep_for(40ms);
    }
  }

  ScriptedInstrument& instrument_;
  const bool odd_;
  std::array<std::atomic<bool>, 13> silent_{};
  std::atomic<bool> stopping_{false};
  int sent_ = 0;
  std::thread thread_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line + "\n");
  return out;
}

// "2026-12-25T14:03:20.125Z" as milliseconds since the epoch.
long long epoch_ms(const std::string& iso) {
  tm t{};
  int ms = 0;
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
              &t.tm_sec, &ms);
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

// Field N (0-based) of a record row without quoted fields before it.
std::string field(const std::string& row, int n) {
  std::size_t from = 0;
  for (int i = 0; i < n; ++i) from = row.find(',', from) + 1;
  return row.substr(from, row.find_first_of(",\n", from) - from);
}

// The x of the last reading of CHANNEL before it fell silent for more than
// ten seconds, from the record's rows.
std::optional<long long> silent_after(const std::vector<std::string>& rows, const std::string& channel) {
  std::optional<long long> last;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (field(rows[i], 4) != channel) continue;
    const long long t = epoch_ms(field(rows[i], 0));
    if (last && t - *last > 10'000) return last;
    last = t;
  }
  return std::nullopt;
}

// The record's header and the rows whose time lies in [FROM, TO].
std::string rows_between(const std::vector<std::string>& rows, const std::string& from, const std::string& to) {
  std::string out = rows.at(0);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string t = field(rows[i], 0);
    if (t >= from && t <= to) out += rows[i];
  }
  return out;
}

TEST(Page, AsALabWatchesARun) {
  InstrumentScript script;
  script.instrument.unit = "LAB \"2\"";
  script.instrument.channels[0].label = "INLET";
  script.instrument.channels[1].label = "A,\"B";
  script.instrument.channels[2].label = "COLDHEAD";
  script.instrument.channels[3].label = "SHIELD";
  for (std::size_t i = 4; i < script.instrument.channels.size(); ++i) script.instrument.channels[i].label = "";
  ScriptedInstrument instrument(script);
  TempDir dir;
  const std::string record = dir.file("run.csv");
  DemoRun run(
      RunConfig().alone(instrument.port()).args({"--listen", "127.0.0.1:0", "--record", record}).errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(instrument.wait_received("G"));
  Feeder lines(instrument);

  PageDriver page;
  ASSERT_TRUE(page.ok()) << page.log();
  const auto relay = page.ask(R"({"do":"relay","to":")" + *addr + "\"}");
  ASSERT_TRUE(relay) << page.error();
  ASSERT_TRUE(page.open("http://" + PageDriver::json_unquote(*relay) + "/")) << page.error();
  ASSERT_TRUE(
      page.wait("document.querySelectorAll('#latest tbody tr').length === 4 && "
                "document.querySelectorAll('#frequency-legend .entry').length === 4"))
      << page.error();
  std::this_thread::sleep_for(2s);

  {
    SCOPED_TRACE("live, with 4 K beside 300 K");
    const auto shown = page.shown();
    ASSERT_TRUE(shown) << page.error();
    // A log axis by default, labelled in decades only, from below 4 K to
    // above 300 K; the readings it cannot show are counted beside it.
    EXPECT_THAT(*shown, HasSubstr("\"log\":true"));
    EXPECT_THAT(*shown, HasSubstr("\"log_note\":\"3 readings at or below 0 K are not drawn on the log scale\""));
    const std::regex y_labels(R"re("y_labels":\[([^\]]*)\])re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*shown, m, y_labels)) << *shown;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"re(("(0\.0*1|10*|1e-?\d+)",?)+)re"))) << m[1];
    EXPECT_THAT(m[1].str(), HasSubstr("\"1\",\"10\",\"100\",\"1000\""));
    // 24-hour times, the zone named; legends with values without a hover.
    const std::regex x_labels(R"re("x_labels":\[("\d\d:\d\d(:\d\d)?",?)+\])re");
    EXPECT_TRUE(std::regex_search(*shown, x_labels)) << *shown;
    EXPECT_THAT(*shown, HasSubstr(" (UTC"));
    const std::string legend = R"(["INLET","A,\"B","COLDHEAD","SHIELD"])";
    EXPECT_THAT(*shown, HasSubstr("\"temperature_legend\":" + legend));
    EXPECT_THAT(*shown, HasSubstr("\"frequency_legend\":" + legend));
    EXPECT_TRUE(std::regex_search(*shown, std::regex(R"re("frequency_values":\["\d+\.\d{3}",)re"))) << *shown;
    EXPECT_THAT(*shown, HasSubstr("\"stale_rows\":[]"));
    EXPECT_THAT(*shown, HasSubstr("\"banner\":null"));
    // With the mouse over a plot, the legends give each channel's reading
    // at that time, and the latest again when it leaves.
    ASSERT_TRUE(page.ask(R"({"do":"hover","css":"#temperature-plot","x":400})")) << page.error();
    EXPECT_TRUE(page.wait(
        "/^at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}:$/.test("
        "document.querySelector('#frequency-legend .when').textContent) && "
        "[...document.querySelectorAll('#frequency-legend .value')].every((e) => /\\d/.test(e.textContent))"))
        << page.error();
    ASSERT_TRUE(page.ask(R"({"do":"hover","css":"h1","x":0})")) << page.error();
    EXPECT_TRUE(page.wait("document.querySelector('#temperature-legend .when').textContent === 'latest:'"))
        << page.error();
    // The switch to linear, kept in the URL.
    ASSERT_TRUE(page.click("#log-axis"));
    ASSERT_TRUE(page.wait("location.search === '?axis=linear' && !document.getElementById('log-axis').checked"))
        << page.error();
  }

  lines.silence(3, true);
  const auto outage = steady::now();
  std::this_thread::sleep_for(3s);
  // The connection breaks twice: once the relay also keeps the browser's
  // Last-Event-ID from the program, so that the stream starts afresh and
  // the page must fill the gap from the history; once it passes it on.
  for (const bool strip : {true, false}) {
    SCOPED_TRACE(strip ? "reconnect, Last-Event-ID taken out" : "reconnect with Last-Event-ID");
    ASSERT_TRUE(page.ask(R"({"do":"cut","seconds":3,"strip":)" + std::string(strip ? "true" : "false") + "}"));
    EXPECT_TRUE(
        page.wait("(document.getElementById('banner-text').textContent || '')"
                  ".includes('The connection to the program was lost at')"))
        << page.error();
    EXPECT_TRUE(page.wait("document.getElementById('banner').hidden", 30)) << page.error();
  }
  {
    SCOPED_TRACE("one channel silent among live ones");
    const auto shown = page.shown();
    ASSERT_TRUE(shown) << page.error();
    EXPECT_THAT(*shown, HasSubstr("\"stale_rows\":[\"3\"]"));
    EXPECT_TRUE(std::regex_search(
        *shown, std::regex(R"re(\["3","COLDHEAD","4\.\d\d","20\d\d\.\d{3}","\d+","[\d.]+ s stale"\])re")))
        << *shown;
  }
  const auto relayed = page.ask(R"({"do":"relayed"})");
  ASSERT_TRUE(relayed);
  EXPECT_TRUE(std::regex_search(*relayed, std::regex(R"re(\["/events","\d+"\])re"))) << *relayed;

  std::this_thread::sleep_until(outage + 20s);
  lines.silence(3, false);
  std::this_thread::sleep_for(2s);
  const int sent = lines.stop();

  // Every line a row in the record and a reading in the page.
  std::vector<std::string> rows;
  ASSERT_TRUE(wait_until([&] {
    return (rows = lines_of(read_file(record))).size() == static_cast<std::size_t>(sent) + 1;
  })) << rows.size()
      << " rows of " << sent;
  ASSERT_TRUE(page.wait("store.lastSeq === " + std::to_string(sent))) << page.error();
  ASSERT_TRUE(page.eval("redrawSoon()"));

  {
    SCOPED_TRACE("the outage");
    const auto shown = page.shown();
    ASSERT_TRUE(shown) << page.error();
    const auto before = silent_after(rows, "3");
    ASSERT_TRUE(before);
    for (const std::string plot : {"temperature", "frequency"}) {
      auto gaps = PageDriver::members(*shown, plot + "_gaps");
      EXPECT_EQ(gaps["3"], "[" + std::to_string(*before) + "]") << plot;
      for (const char* live : {"1", "2", "4"}) EXPECT_EQ(gaps[live], "[]") << plot << " " << live;
    }
  }
  {
    SCOPED_TRACE("the CSV of all the page holds: the record, byte for byte");
    ASSERT_TRUE(
        page.eval("(() => { const s = document.getElementById('range'); s.value = 'all';"
                  " s.dispatchEvent(new Event('change')); return true; })()"));
    const auto csv = page.download("#csv");
    ASSERT_TRUE(csv) << page.error();
    EXPECT_EQ(read_file(*csv), read_file(record));
  }
  {
    SCOPED_TRACE("a link to a window: the page opened anew shows it, and its CSV");
    const std::string from = field(rows.at(3), 0), to = field(rows.at(rows.size() - 10), 0);
    ASSERT_TRUE(page.open("http://" + *addr + "/?axis=linear&range=all&from=" + from + "&to=" + to))
        << page.error();
    ASSERT_TRUE(page.wait("store.lastSeq === " + std::to_string(sent))) << page.error();
    const auto csv = page.download("#csv");
    ASSERT_TRUE(csv) << page.error();
    const std::string want = rows_between(rows, from, to);
    EXPECT_EQ(read_file(*csv), want);
    EXPECT_THAT(want, HasSubstr(",,,100,1000\n")) << "a row without a channel in the window";
    const auto shown = page.shown();
    ASSERT_TRUE(shown);
    EXPECT_THAT(*shown, HasSubstr("\"log\":false"));
    EXPECT_THAT(*shown, HasSubstr(", zoomed in\""));
    // The way back: the range again, and the link says so.
    ASSERT_TRUE(page.click("#reset-zoom"));
    EXPECT_TRUE(
        page.wait("location.search === '?axis=linear&range=all' && "
                  "!document.getElementById('window').textContent.includes('zoomed')"))
        << page.error();
    // Zoom by mouse: a drag along the time axis of one plot zooms both, and
    // the link has it; a double click goes back.
    ASSERT_TRUE(page.ask(R"({"do":"drag","css":"#temperature-plot","from":-200,"to":100})")) << page.error();
    EXPECT_TRUE(
        page.wait("location.search.includes('&from=') && "
                  "plots.frequency.xAxisRange().join() === plots.temperature.xAxisRange().join() && "
                  "plots.temperature.xAxisRange()[0] === view.zoom[0]"))
        << page.error() << page.eval("[location.search, view.zoom, plots.temperature.xAxisRange()]").value_or("");
    ASSERT_TRUE(page.ask(R"({"do":"dblclick","css":"#frequency-plot"})")) << page.error();
    EXPECT_TRUE(page.wait("location.search === '?axis=linear&range=all'")) << page.error();
  }

  run.term().send_keys({"Escape"});
  EXPECT_TRUE(
      page.wait("(document.getElementById('banner-text').textContent || '')"
                ".includes('The run ended at')"))
      << page.error();
  EXPECT_TRUE(page.screenshot(std::string(TAMBRIXOLE_PAGE_SCREENSHOT_DIR) + "/page-after-run.png"));
  const auto problems = page.ask(R"({"do":"problems"})");
  ASSERT_TRUE(problems);
  // The connection dropped on purpose, so the console has network errors;
  // no policy violation and no script error, though.
  EXPECT_THAT(*problems, HasSubstr("{\"csp\":[],\"errors\":[],")) << *problems;
  EXPECT_EQ(run.wait_exit(), 0);

  {
    SCOPED_TRACE("the program started again on the same address");
    const std::string header =
        "[document.getElementById('phase').textContent, "
        "document.getElementById('serial').textContent]";
    const auto before = page.eval(header);
    ASSERT_TRUE(before) << page.error();
    EXPECT_THAT(*before, HasSubstr("halted"));
    DemoRun again(RunConfig().args({"--listen", *addr}).errors_to_file());
    ASSERT_TRUE(listening_address(again)) << again.err();
    ASSERT_TRUE(wait_for_prompt(again.term())) << again.term().last().dump();
    EXPECT_TRUE(
        page.wait("(document.getElementById('banner-text').textContent || '')"
                  ".includes('The program was started again at')",
                  30))
        << page.error();
    // Long enough for the page's look at the program every 2 s: the header
    // still shows the run the page shows, not the new run's phase.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(page.eval(header), before);
    again.term().send_keys({"Escape"});
  }
}

// The whole run as the record files hold it: three days before this run,
// with six hours in the middle when the instrument was off, read back by the
// program at its start. "Whole run" draws them as 10-minute buckets, a band
// from the lowest to the highest value about the last one, the gap left open
// (a row of nulls, no bucket inside it); the live readings go on in the
// newest bucket; the CSV is the buckets'; "10 min" and a zoom into the last
// minutes show the readings again.
TEST(Page, TheWholeRunFromTheRecords) {
  TempDir dir;
  const RecordDays days;
  const std::string pattern = dir.file("run-%Y%m%d.csv");
  const auto files = write_record_days(pattern, days);
  ScriptedInstrument instrument({});
  DemoRun run(RunConfig()
                  .alone(instrument.port())
                  .args({"--listen", "127.0.0.1:0", "--record", pattern})
                  .errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(instrument.wait_received("G"));
  Feeder lines(instrument, false);

  PageDriver page;
  ASSERT_TRUE(page.ok()) << page.log();
  ASSERT_TRUE(page.open("http://" + *addr + "/?range=all")) << page.error();
  const std::string n_files = std::to_string(files.size());
  ASSERT_TRUE(page.wait("coarse.history && !coarse.history.reading && coarse.history.files === " + n_files +
                            " && view.coarse && coarse.key === coarseKey() && !coarse.stale && !coarse.pending && "
                            "plots.temperature && plots.temperature.getOption('customBars')",
                        60))
      << page.error() << page.eval("[coarse.history, view.coarse, coarse.key, coarse.step]").value_or("");
  const std::string since = std::to_string(days.from_s * 1000);
  EXPECT_TRUE(page.wait("document.getElementById('history').textContent === 'history: " + n_files +
                        " files read back, since ' + localTime(" + since +
                        ") + ' (3 d)' && "
                        "document.querySelector('#range option[value=all]').textContent === 'whole run (3 d)'"))
      << page.eval("document.getElementById('history').textContent").value_or("");

  {
    SCOPED_TRACE("three days of buckets, the gap open");
    // Per channel of each plot: its buckets, those drawn as a band (low <
    // high, the last between), the starts of the rows without a value,
    // the rows inside the gap, and the first bucket's [low, last, high].
    const auto drawn = page.eval("(() => { const FROM = " + std::to_string(days.from_s) +
                                 ", GAP_FROM = " + std::to_string(days.gap_from_s) +
                                 ", GAP_TO = " + std::to_string(days.gap_to_s) + ";" + R"js(
      const out = { step: coarse.step / 1000, window: view.window[0] / 1000 };
      for (const kind of ['temperature', 'frequency']) {
        const g = plots[kind], labels = g.getLabels();
        const buckets = {}, bands = {}, empty = [];
        let inside = 0;
        for (let col = 1; col < labels.length; col++) buckets[labels[col]] = bands[labels[col]] = 0;
        for (let row = 0; row < g.numRows(); row++) {
          const x = g.getValue(row, 0) / 1000;
          let none = true;
          for (let col = 1; col < labels.length; col++) {
            const v = g.getValue(row, col);
            if (v === null) continue;
            none = false;
            buckets[labels[col]]++;
            if (v[0] < v[2] && v[0] <= v[1] && v[1] <= v[2]) bands[labels[col]]++;
          }
          if (none) empty.push(x);
          if (x > GAP_FROM && x < GAP_TO) inside++;
        }
        out[kind + '_buckets'] = buckets;
        out[kind + '_bands'] = bands;
        out[kind + '_empty'] = empty;
        out[kind + '_inside'] = inside;
        out[kind + '_first'] = g.getValue(0, 0) / 1000 === FROM ? g.getValue(0, 1) : null;
      }
      return out;
    })())js");
    ASSERT_TRUE(drawn) << page.error();
    const std::string& shown = *drawn;
    EXPECT_THAT(shown, HasSubstr("\"step\":600,"));
    EXPECT_TRUE(std::regex_search(shown, std::regex("\"window\":" + std::to_string(days.from_s) + "[,}]")))
        << shown;
    // Before the gap 36 h of buckets, after it 30 h and the last, and the
    // run's own one or two (a 10-minute boundary passed meanwhile).
    const int recorded =
        static_cast<int>((days.gap_from_s - days.from_s) / 600 + (days.to_s - days.gap_to_s) / 600 + 1);
    for (const std::string kind : {"temperature", "frequency"}) {
      SCOPED_TRACE(kind);
      for (const auto& [channel, count] : PageDriver::members(shown, kind + "_buckets")) {
        const int n = std::stoi(count);
        EXPECT_TRUE(n == recorded + 1 || n == recorded + 2) << channel << ": " << n << " of " << recorded;
        // Every recorded bucket a band: its ten readings are not all alike.
        EXPECT_GE(std::stoi(PageDriver::members(shown, kind + "_bands")[channel]), recorded) << channel;
      }
      EXPECT_EQ(PageDriver::members(shown, kind + "_buckets").size(), 4u) << shown;
      EXPECT_THAT(shown, HasSubstr("\"" + kind + "_empty\":[" + std::to_string(days.gap_from_s) + "]"));
      EXPECT_THAT(shown, HasSubstr("\"" + kind + "_inside\":0"));
    }
    // The first bucket of channel 1: its ten readings' lowest, last and highest.
    double low = 1e9, high = -1e9;
    for (std::int64_t t = days.from_s; t < days.from_s + 600; t += 60) {
      low = std::min(low, days_kelvin(1, t));
      high = std::max(high, days_kelvin(1, t));
    }
    const double last = days_kelvin(1, days.from_s + 540);
    const std::regex first(R"re("temperature_first":\[([-0-9.e]+),([-0-9.e]+),([-0-9.e]+)\])re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown, m, first)) << shown;
    EXPECT_NEAR(std::stod(m[1]), low, 1e-4);
    EXPECT_NEAR(std::stod(m[2]), last, 1e-4);
    EXPECT_NEAR(std::stod(m[3]), high, 1e-4);
  }
  const std::string shot = std::string(TAMBRIXOLE_PAGE_SCREENSHOT_DIR) + "/whole-run.png";
  EXPECT_TRUE(page.screenshot(shot)) << page.error();
  std::cout << "the whole run's screenshot: " << shot << "\n";
  {
    SCOPED_TRACE("the live readings in the newest bucket");
    EXPECT_TRUE(
        page.wait("store.lastTime > coarse.asked + 2000 && (() => {"
                  " const row = coarse.rows.temperature.at(-1), c = store.channels.get(1);"
                  " return row[0] === Math.floor(c.list.at(-1).t / 600e3) * 600e3 && row[1] !== null &&"
                  " row[1][1] === c.list.at(-1).T; })()"))
        << page.error()
        << page.eval("[coarse.rows.temperature.at(-1), store.channels.get(1).list.at(-1)]").value_or("");
  }
  {
    SCOPED_TRACE("the CSV of the buckets");
    const auto csv = page.download("#csv");
    ASSERT_TRUE(csv) << page.error();
    const auto rows = lines_of(read_file(*csv));
    ASSERT_GT(rows.size(), 4u * static_cast<std::size_t>((days.gap_from_s - days.from_s) / 600));
    EXPECT_EQ(rows[0],
              std::string("start,channel,label,count,temperature_min_K,temperature_max_K,temperature_last_K,"
                          "frequency_min_Hz,frequency_max_Hz,frequency_last_Hz\n"));
    EXPECT_EQ(rows[1].substr(0, rows[1].find(",INLET,") + 10),
              record_days_detail::utc_text(days.from_s) + ",1,INLET,10,");
  }
  {
    SCOPED_TRACE("a zoom into the days: the program's buckets of the zoom, a double click back");
    ASSERT_TRUE(page.ask(R"({"do":"drag","css":"#temperature-plot","from":-400,"to":-100})")) << page.error();
    EXPECT_TRUE(page.wait(
        "view.zoom && location.search.includes('&from=') && view.coarse && coarse.key === coarseKey() && "
        "!coarse.pending && coarse.from <= view.zoom[0] && view.zoom[0] - coarse.from < coarse.step && "
        "Math.abs(coarse.to - view.zoom[1]) < 1000 && "
        "plots.temperature.getOption('customBars') && plots.temperature.numRows() > 10"))
        << page.error() << page.eval("[view.zoom, coarse.key, coarse.from, coarse.to, coarse.step]").value_or("");
    ASSERT_TRUE(page.ask(R"({"do":"dblclick","css":"#frequency-plot"})")) << page.error();
    EXPECT_TRUE(
        page.wait("location.search === '?range=all' && view.coarse && coarse.key === 'range all' && "
                  "!coarse.pending && coarse.from === " +
                  since))
        << page.error() << page.eval("[coarse.key, coarse.from]").value_or("");
  }
  {
    SCOPED_TRACE("10 min: the readings");
    ASSERT_TRUE(
        page.eval("(() => { const s = document.getElementById('range'); s.value = '10m';"
                  " s.dispatchEvent(new Event('change')); return true; })()"));
    EXPECT_TRUE(
        page.wait("location.search === '' && !view.coarse && "
                  "!plots.temperature.getOption('customBars') && plots.temperature.numRows() > 20 && "
                  "plots.temperature.file_.every((row) => row.every((v) => !Array.isArray(v)))"))
        << page.error()
        << page.eval(
                   "[location.search, view.coarse, coarse.key, coarse.fine, plots.temperature.getOption('customBars'),"
                   " plots.temperature.numRows(), view.window, store.readings[0].t]")
               .value_or("");
    const auto shown = page.shown();
    ASSERT_TRUE(shown) << page.error();
    for (const char* channel : {"1", "2", "3", "4"})
      EXPECT_GT(std::stoi(PageDriver::members(*shown, "temperature_points")[channel]), 5) << *shown;
    EXPECT_THAT(*shown, Not(HasSubstr("in buckets of")));
  }
  {
    SCOPED_TRACE("a zoom into the last minutes of the whole run: the readings");
    const auto link = page.eval(
        "'/?range=all&from=' + new Date(store.readings[5].t).toISOString() + '&to=' + "
        "new Date(store.lastTime).toISOString()");
    ASSERT_TRUE(link) << page.error();
    ASSERT_TRUE(page.open("http://" + *addr + PageDriver::json_unquote(*link))) << page.error();
    EXPECT_TRUE(
        page.wait("store.readings.length > 20 && plots.temperature && !view.coarse && "
                  "!plots.temperature.getOption('customBars')"))
        << page.error();
  }
  const auto problems = page.ask(R"({"do":"problems"})");
  ASSERT_TRUE(problems);
  EXPECT_THAT(*problems, HasSubstr("{\"csp\":[],\"errors\":[],")) << *problems;
  lines.stop();
  run.term().send_keys({"Escape"});
  EXPECT_EQ(run.wait_exit(), 0);
}

// The buckets as the plots get them, in the browser, over small answers of
// the program: a missing bucket is one row of nulls at its start, a value
// never read in a bucket a null cell; buckets too narrow for the plot
// combined (lowest of the lows, highest of the highs, the last last that
// was read, counts summed, aligned to multiples of the wider width); the
// live readings folded into the newest bucket, the next one started after
// a row of nulls when buckets were skipped; the status line of the record
// files read back.
TEST(Page, BucketsAsThePlotsGetThem) {
  ScriptedInstrument instrument({});
  DemoRun run(RunConfig().alone(instrument.port()).args({"--listen", "127.0.0.1:0"}).errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  PageDriver page;
  ASSERT_TRUE(page.ok()) << page.log();
  ASSERT_TRUE(page.open("http://" + *addr + "/")) << page.error();
  struct Case {
    const char* what;
    const char* js;    // an expression, run in the page
    const char* want;  // its value as JSON
  };
  const Case cases[] = {
      {"a gap: one row of nulls in its first missing bucket; a value never read: null",
       "(takeBuckets({from: 0, to: 3000, step: 600, buckets: ["
       "[0,1,3,1,3,2,10,30,20],[0,2,1,5,5,5,null,null,null],[600,1,2,2,4,4,11,11,11],"
       "[2400,1,1,7,7,7,12,12,12]]}, 1000), [coarse.step, coarse.columns, coarse.rows.temperature,"
       " coarse.rows.frequency.map((r) => r[2])])",
       "[600000,[1,2],[[0,[1,2,3],[5,5,5]],[600000,[2,4,4],null],[1200000,null,null],[2400000,[7,7,7],null]],"
       "[null,null,null,null]]"},
      {"combined when narrower than two pixels: 100 buckets of 600 s for 100 pixels into 50 of 1200 s",
       "(takeBuckets({from: 0, to: 60000, step: 600, buckets: ["
       "[600,1,1,5,5,5,1,1,1],[600,2,1,9,9,9,1,1,1],[1200,1,1,4,6,6,null,null,null],[1200,2,2,8,10,null,2,2,2],"
       "[1800,1,1,3,3,3,4,4,4],[3600,1,1,1,1,1,3,3,3]]}, 100), [coarse.step, coarse.rows.temperature,"
       " coarse.rows.frequency])",
       "[1200000,[[0,[5,5,5],[9,9,9]],[1200000,[3,3,6],null],[2400000,null,null],[3600000,[1,1,1],null]],"
       "[[0,[1,1,1],[1,1,1]],[1200000,[4,4,4],[2,2,2]],[2400000,null,null],[3600000,[3,3,3],null]]]"},
      {"combine's counts and order: channels ascending within a start",
       "combine([[0,3,2,1,1,1,1,1,1],[0,1,2,2,2,2,2,2,2],[60,1,3,0,0,0,0,0,0],[60,3,1,5,5,5,5,5,5]], 120)",
       "[[0,1,5,0,2,0,0,2,0],[0,3,3,1,5,5,1,5,5]]"},
      {"the live readings: into the newest bucket, then the next after a row of nulls for the one skipped",
       "(coarse.live = true, takeBuckets({from: 0, to: 1200, step: 600, buckets: [[600,1,1,5,5,5,50,50,50]]}, 1000),"
       " foldReading({t: 700e3, ch: 1, T: 7, f: 40}), foldReading({t: 800e3, ch: 1, T: 6, f: null}),"
       " foldReading({t: 300e3, ch: 1, T: 100, f: 100}), foldReading({t: 1900e3, ch: 1, T: 1, f: 2}),"
       " foldReading({t: 1950e3, ch: 2, T: 1, f: 2}), [coarse.rows.temperature, coarse.rows.frequency])",
       "[[[600000,[5,6,7]],[1200000,null],[1800000,[1,1,1]]],[[600000,[40,40,50]],[1200000,null],"
       "[1800000,[2,2,2]]]]"},
      {"the status line while the program reads its records back",
       "(takeHistory({reading: true, file: 3, files: 7, skipped_lines: 0, skipped_files: 0, since: null}),"
       " $('history').hidden ? null : $('history').textContent)",
       "\"history: reading 3 of 7 files\""},
      {"the status line after, with what did not read",
       "(takeHistory({reading: false, file: 4, files: 4, skipped_lines: 2, skipped_files: 1, since: null}),"
       " $('history').textContent)",
       "\"history: 4 files read back, skipped 2 lines and 1 file that did not read\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = page.eval(c.js);
    ASSERT_TRUE(got) << page.error();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_THAT(
      *page.eval(
          "[span(10e3), span(600e3), span(3600e3), span(3 * 86400e3 + 1200e3), span(86400e3 * 14 + 5 * 3600e3)]"),
      "[\"10 s\",\"10 min\",\"60 min\",\"3 d\",\"14 d 5 h\"]");
}

// The page's own number text against the record's (std::to_chars), in the
// browser, over doubles of every kind: the instrument's few digits, whole
// numbers past 2^53 (where the record writes every digit), products that
// land between short decimals, the smallest and largest, and random bits.
TEST(Page, NumbersAsTheRecordWritesThem) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e5,
                                1e-4,
                                1.25e-5,
                                1.5e7,
                                295.5,
                                4.18,
                                1000,
                                10000,
                                123456,
                                1e21,
                                1e22,
                                1.2345678901234567e21,
                                9.999999999999999e22,
                                2.5e-320,
                                5e-324,
                                1.7976931348623157e308,
                                1.7014118346046923e38,
                                0.1 + 0.2,
                                1.1 * 1e20,
                                4999.875,
                                -1.5};
  std::mt19937_64 random(7);
  for (int i = 0; i < 1500; ++i) {
    // A short decimal, as from the instrument's fields, times a power of ten.
    const double mantissa = static_cast<double>(random() % 100'000'000) / static_cast<double>(1 + random() % 1000);
    values.push_back(mantissa * std::pow(10.0, static_cast<int>(random() % 60) - 30));
    values.push_back(std::round(mantissa) * std::pow(10.0, static_cast<int>(random() % 14)));
    const double any = std::bit_cast<double>(random());
    if (std::isfinite(any)) values.push_back(any);
  }
  std::string pairs = "[";
  for (const double v : values) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    const std::string text(buf, end);
    pairs += (pairs.size() > 1 ? ",[" : "[") + text + ",\"" + text + "\"]";
  }
  pairs += "]";

  ScriptedInstrument instrument({});
  DemoRun run(RunConfig().alone(instrument.port()).args({"--listen", "127.0.0.1:0"}).errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  PageDriver page;
  ASSERT_TRUE(page.ok()) << page.log();
  ASSERT_TRUE(page.open("http://" + *addr + "/")) << page.error();
  // Each pair the page writes otherwise, with what it wrote.
  const auto wrong = page.eval(pairs +
                               ".filter(([v, text]) => recordNumber(v) !== text)"
                               ".map(([v, text]) => [text, recordNumber(v)])");
  ASSERT_TRUE(wrong) << page.error();
  EXPECT_EQ(*wrong, "[]") << values.size() << " numbers";
}

}  // namespace
}  // namespace systest
