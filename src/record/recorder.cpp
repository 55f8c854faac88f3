#include "recorder.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "csv.h"
#include "file_writer.h"
#include "intake.h"

namespace record {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxTake = 4096;  // rows formatted for one write at most
constexpr auto kWake = 1s;
constexpr auto kSyncEvery = 10s;
constexpr std::size_t kMaxNotes = 8;  // events named in the summary; the rest counted

}  // namespace

// What the recorder's thread and the program share; the thread holds it too,
// so that a thread stuck in the kernel past finish() touches nothing freed.
struct State {
  State(const std::string& pattern, const Tuning& t) : tuning(t), intake(t.max_rows), file(pattern, csv_kind()) {}

  const Tuning tuning;
  Intake intake;
  FileWriter file;  // the recorder's thread only, once it runs

  std::atomic<std::uint64_t> written{0};    // rows that reached a file
  std::atomic<std::uint64_t> unwritten{0};  // rows given up at the end
  std::atomic<std::uint64_t> lost_later{0};  // rows written and then lost: a failed sync, a file gone
  std::atomic<std::uint64_t> bytes_cut{0};

  std::mutex mutex;  // guards the rest
  std::condition_variable cv;
  bool stop = false;
  bool done = false;
  std::string problem;  // the first reason rows were lost
  std::vector<std::string> notes;  // what happened to the files: the first kMaxNotes
  std::uint64_t notes_left_off = 0;
  Summary summary;      // once done

  // The recorder's thread only.
  std::vector<SetupText> setups;
  RowFormatter formatter;
  steady::time_point last_sync = steady::now();

  readings::RecorderCounters counters() const {
    const std::uint64_t u = lost_later.load();
    return {written.load() - u, intake.dropped() + unwritten.load() + u};
  }

  void note_problem(const std::string& why) {
    std::lock_guard guard(mutex);
    if (problem.empty()) problem = why;
  }

  void after_file_work() {
    bytes_cut = file.bytes_cut();
    if (file.lines_lost() > lost_later.load()) {
      lost_later = file.lines_lost();
      note_problem(file.loss_reason());
    }
    const std::vector<std::string> fresh = file.take_notes();
    if (fresh.empty()) return;
    if (tuning.report)
      for (const auto& n : fresh) tuning.report(n);
    std::lock_guard guard(mutex);
    for (const auto& n : fresh) {
      if (notes.size() < kMaxNotes)
        notes.push_back(n);
      else
        ++notes_left_off;
    }
  }

  // Takes and writes everything waiting; false when a write failed.
  bool write_all() {
    bool ok = true;
    for (;;) {
      Intake::Batch batch = intake.take(kMaxTake);
      for (const auto& s : batch.new_setups) setups.push_back(make_setup_text(*s));
      RowLines lines(batch.rows, setups, formatter);
      const std::size_t n = batch.rows.empty() ? 0 : file.write(lines);
      written += n;
      const bool all = n == batch.rows.size();
      const bool empty = batch.rows.empty();
      intake.give_back(batch, n);
      if (!all) ok = false;
      if (!all || empty) break;
    }
    after_file_work();
    if (intake.dropped() > 0)
      note_problem("more than " + std::to_string(tuning.max_rows) +
                   " rows waited and the oldest were dropped (" + file.error() + ")");
    return ok;
  }

  // One wake-up: the rows of the last second, and a sync every 10 s.
  void wake() {
    write_all();
    if (steady::now() - last_sync >= kSyncEvery) {
      file.sync();
      last_sync = steady::now();
      after_file_work();
    }
  }

  // The end: what is left is written once more, the file fsynced and closed.
  void final() {
    if (!write_all()) {
      unwritten += intake.drop_all();
      note_problem("they could not be written by the end (" + file.error() + ")");
    }
    file.close();
    after_file_work();
    std::lock_guard guard(mutex);
    const auto c = counters();
    summary.rows_written = c.rows_written;
    summary.rows_lost = c.rows_lost;
    summary.bytes_cut = bytes_cut;
    summary.problem = c.rows_lost > 0 ? problem : "";
    summary.notes = notes;
    summary.notes_left_off = notes_left_off;
    summary.finished = true;
    done = true;
    cv.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    auto next = steady::now() + kWake;
    while (!stop) {
      if (cv.wait_until(lock, next, [this] { return stop; })) break;
      lock.unlock();
      wake();
      lock.lock();
      next += kWake;
      if (next <= steady::now()) next = steady::now() + kWake;
    }
    lock.unlock();
    final();
  }
};

struct Recorder::Impl {
  std::shared_ptr<State> state;
  std::thread thread;
  bool finished = false;
  Summary summary;
};

std::string summary_line(const Summary& s) {
  std::string line = "recorded " + std::to_string(s.rows_written) + " rows, lost " + std::to_string(s.rows_lost);
  if (!s.problem.empty()) line += ": " + s.problem;
  for (const auto& n : s.notes)
    if (n != s.problem) line += "; " + n;
  if (s.notes_left_off > 0) line += "; and " + std::to_string(s.notes_left_off) + " more such events";
  if (s.bytes_cut > 0)
    line += "; a torn last line of " + std::to_string(s.bytes_cut) + " bytes was cut before appending";
  return line;
}

std::vector<std::string> pattern_warnings(const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& spec : unknown_conversions(pattern))
    out.push_back("the file name pattern " + quoted(pattern) + " holds " + quoted(spec) +
                  ", a conversion the C library does not know: it stays in the name as it stands "
                  "(write %% for a % in the name)");
  return out;
}

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern) { return open(pattern, Tuning{}); }

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern, const Tuning& tuning) {
  // A file over the size limit is a write error (EFBIG) to count, not a
  // signal that ends the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);

  auto impl = std::make_unique<Impl>();
  impl->state = std::make_shared<State>(pattern, tuning);
  impl->state->file.open_at(readings::unix_now_ns());
  impl->state->bytes_cut = impl->state->file.bytes_cut();
  if (tuning.own_thread) {
    // Signals go to the program's own threads; the writer never sees EINTR.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    impl->thread = std::thread([state = impl->state] { state->run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Recorder::~Recorder() { finish(std::chrono::seconds(3)); }

void Recorder::on_reading(const readings::Reading& reading, const readings::Setup* setup) {
  impl_->state->intake.add(reading, setup);
}

readings::RecorderCounters Recorder::counters() const { return impl_->state->counters(); }

void Recorder::write_now() {
  if (!impl_->thread.joinable() && !impl_->finished) impl_->state->wake();
}

Summary Recorder::finish(std::chrono::milliseconds bound) {
  Impl& m = *impl_;
  if (m.finished) return m.summary;
  m.finished = true;
  State& s = *m.state;
  if (!m.thread.joinable()) {
    s.final();
    m.summary = s.summary;
    return m.summary;
  }
  std::unique_lock lock(s.mutex);
  s.stop = true;
  s.cv.notify_all();
  if (s.cv.wait_for(lock, bound, [&s] { return s.done; })) {
    m.summary = s.summary;
    lock.unlock();
    m.thread.join();
    return m.summary;
  }
  // The disk does not answer: leave the thread to the kernel; every row not
  // known to be in the file counts as lost.
  m.summary.notes = s.notes;
  m.summary.notes_left_off = s.notes_left_off;
  lock.unlock();
  m.thread.detach();
  const auto c = s.counters();
  m.summary.rows_written = c.rows_written;
  m.summary.rows_lost = c.rows_lost + s.intake.held();
  m.summary.bytes_cut = s.bytes_cut;
  m.summary.finished = false;
  m.summary.problem = "the record file did not answer within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
  return m.summary;
}

}  // namespace record
