#include "line_writer.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace linefile {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t max_take = 4096;  // lines formatted for one write at most
constexpr auto wake_every = 1s;
constexpr auto sync_every = 10s;
constexpr std::size_t max_notes = 8;  // events named in the summary; the rest counted

}  // namespace

// What the writer's thread and the program share; the thread holds it too,
// so that a thread stuck in the kernel past finish() touches nothing freed.
struct LineWriter::State {
  State(const std::string& pattern, const FileKind& k, std::shared_ptr<LineQueue> q, const WriterOptions& o)
      : options(o), kind(k), queue(std::move(q)), file(pattern, k) {}

  const WriterOptions options;
  const FileKind kind;
  std::shared_ptr<LineQueue> queue;
  FileWriter file;  // the writer's thread only, once it runs

  std::atomic<std::uint64_t> written{0};     // lines that reached a file
  std::atomic<std::uint64_t> unwritten{0};   // lines given up at the end
  std::atomic<std::uint64_t> lost_later{0};  // lines written and then lost: a failed sync, a file gone
  std::atomic<std::uint64_t> bytes_cut{0};
  std::atomic<bool> stalled{false};
  std::uint64_t written_at_stall = 0;  // the writer's thread only

  std::mutex mutex;  // guards the rest
  std::condition_variable cv;
  bool stop = false;
  bool done = false;
  std::string problem;             // the first reason lines were lost
  std::vector<std::string> notes;  // what happened to the files: the first max_notes
  std::uint64_t notes_left_off = 0;
  Summary summary;  // once done

  steady::time_point last_sync = steady::now();  // the writer's thread only

  LineCounters counters() const {
    const std::uint64_t u = lost_later.load();
    return {written.load() - u, queue->dropped() + unwritten.load() + u, queue->held(), stalled.load()};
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
    if (options.report)
      for (const auto& n : fresh) options.report(NoteKind::fault, n);
    std::lock_guard guard(mutex);
    for (const auto& n : fresh) {
      if (notes.size() < max_notes)
        notes.push_back(n);
      else
        ++notes_left_off;
    }
  }

  // The first failed write of a run of them, and the first that works again.
  void note_stall(bool ok) {
    if (ok == !stalled.load()) return;
    stalled = !ok;
    if (!ok) {
      written_at_stall = written.load();
      if (options.report)
        options.report(NoteKind::fault, "the " + options.title + " file stalled: " + file.error() + "; " +
                                            kind.items + " wait in memory (" + std::to_string(queue->bound()) +
                                            " at most, beyond that the oldest are dropped and counted lost) "
                                            "and the write is tried again each second");
      return;
    }
    if (options.report)
      options.report(NoteKind::recovery, "the " + options.title + " file is written again: " +
                                             std::to_string(written.load() - written_at_stall) + " " + kind.items +
                                             " written late");
  }

  // Takes and writes everything waiting; false when a write failed.
  bool write_all() {
    bool ok = true;
    for (;;) {
      Lines& lines = queue->take(max_take);
      const std::size_t count = lines.count();
      const std::size_t n = count == 0 ? 0 : file.write(lines);
      written += n;
      queue->give_back(n);
      if (n != count) ok = false;
      if (n != count || count == 0) break;
    }
    after_file_work();
    note_stall(ok);
    if (queue->dropped() > 0)
      note_problem("more than " + std::to_string(queue->bound()) + " " + kind.items +
                   " waited and the oldest were dropped (" + file.error() + ")");
    return ok;
  }

  // One wake-up: the lines of the last second, and a sync every 10 s.
  void wake() {
    write_all();
    if (steady::now() - last_sync >= sync_every) {
      file.sync();
      last_sync = steady::now();
      after_file_work();
    }
  }

  // The end: what is left is written once more, the file fsynced and closed.
  void final() {
    if (!write_all()) {
      unwritten += queue->drop_all();
      note_problem("they could not be written by the end (" + file.error() + ")");
    }
    file.close();
    after_file_work();
    std::lock_guard guard(mutex);
    const auto c = counters();
    summary.rows_written = c.written;
    summary.rows_lost = c.lost;
    summary.bytes_cut = bytes_cut;
    summary.problem = c.lost > 0 ? problem : "";
    summary.notes = notes;
    summary.notes_left_off = notes_left_off;
    summary.finished = true;
    done = true;
    cv.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    auto next = steady::now() + wake_every;
    while (!stop) {
      if (cv.wait_until(lock, next, [this] { return stop; })) break;
      lock.unlock();
      wake();
      lock.lock();
      next += wake_every;
      if (next <= steady::now()) next = steady::now() + wake_every;
    }
    lock.unlock();
    final();
  }
};

std::unique_ptr<LineWriter> LineWriter::open(const std::string& pattern, const FileKind& kind,
                                             std::shared_ptr<LineQueue> queue, const WriterOptions& options) {
  // A file over the size limit is a write error (EFBIG) to count, not a
  // signal that ends the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);

  std::unique_ptr<LineWriter> w(new LineWriter);
  w->state_ = std::make_shared<State>(pattern, kind, std::move(queue), options);
  w->state_->file.open_at(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  w->state_->bytes_cut = w->state_->file.bytes_cut();
  if (options.own_thread) {
    // Signals go to the program's own threads; the writer never sees EINTR.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    w->thread_ = std::thread([state = w->state_] { state->run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  return w;
}

std::string summary_text(const Summary& s, const std::string& verb, const std::string& items) {
  std::string line =
      verb + " " + std::to_string(s.rows_written) + " " + items + ", lost " + std::to_string(s.rows_lost);
  if (!s.problem.empty()) line += ": " + s.problem;
  for (const auto& n : s.notes)
    if (n != s.problem) line += "; " + n;
  if (s.notes_left_off > 0) line += "; and " + std::to_string(s.notes_left_off) + " more such events";
  if (s.bytes_cut > 0)
    line += "; a torn last line of " + std::to_string(s.bytes_cut) + " bytes was cut before appending";
  return line;
}

LineWriter::~LineWriter() { finish(std::chrono::seconds(3)); }

LineCounters LineWriter::counters() const { return state_->counters(); }

void LineWriter::write_now() {
  if (!thread_.joinable() && !finished_) state_->wake();
}

Summary LineWriter::finish(std::chrono::milliseconds bound) {
  if (finished_) return summary_;
  finished_ = true;
  State& s = *state_;
  if (!thread_.joinable()) {
    s.final();
    summary_ = s.summary;
    return summary_;
  }
  std::unique_lock lock(s.mutex);
  s.stop = true;
  s.cv.notify_all();
  if (s.cv.wait_for(lock, bound, [&s] { return s.done; })) {
    summary_ = s.summary;
    lock.unlock();
    thread_.join();
    return summary_;
  }
  // The disk does not answer: leave the thread to the kernel; every line not
  // known to be in the file counts as lost.
  summary_.notes = s.notes;
  summary_.notes_left_off = s.notes_left_off;
  lock.unlock();
  thread_.detach();
  const auto c = s.counters();
  summary_.rows_written = c.written;
  summary_.rows_lost = c.lost + s.queue->held();
  summary_.bytes_cut = s.bytes_cut;
  summary_.finished = false;
  summary_.problem = "the " + s.options.title + " file did not answer within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
  return summary_;
}

}  // namespace linefile
