// Bytes that arrive faster than the program takes lines out (a stopped
// process, a loaded machine, a USB adapter's packets) wait in the kernel's
// queue while the ring is nearly full: every data line the instrument sent is
// a row, in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

std::vector<std::string> data_rows(const std::string& out) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (auto nl = out.find('\n'); nl != std::string::npos; start = nl + 1, nl = out.find('\n', start)) {
    std::string line = out.substr(start, nl - start);
    if (is_data_row(line)) rows.push_back(std::move(line));
  }
  return rows;
}

TEST(Burst, ProgramStoppedMidRunLosesNoLine) {
  DemoRun run(RunConfig().sim({"--baud", "0", "--rate", "200"}).output_to_file());
  // Keys before the prompt are thrown away: press one until "GO" shows.
  ASSERT_TRUE(wait_until([&] {
    run.term().send_keys({"x"});
    return wait_until([&] { return run.out().find("\nGO\n") != std::string::npos; }, ms(300));
  })) << run.out();
  ASSERT_TRUE(wait_until([&] { return data_rows(run.out()).size() >= 20; })) << run.out();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  // Two seconds at 200 lines a second: some 9 KB, eight rings' worth.
  ::kill(*pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(*pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);

  const auto sent = expected_rows(run.frames());
  const auto shown = data_rows(run.out());
  EXPECT_GT(sent.size(), 500u);
  std::size_t same = 0;
  while (same < shown.size() && same < sent.size() && shown[same] == sent[same]) ++same;
  EXPECT_EQ(same, sent.size()) << "the first " << same << " of " << sent.size() << " rows sent are shown, then "
                               << (same < shown.size() ? shown[same] : "nothing") << " in place of "
                               << (same < sent.size() ? sent[same] : "nothing");
  EXPECT_EQ(shown.size(), sent.size());
}

}  // namespace
}  // namespace systest
