// record_readback: the --record files read back into the coarse history at
// start, so that /api/history shows the days before this run too.
//
//   Readback(pattern, store)  starts the thread: nice 19, SCHED_IDLE and
//                      idle I/O, so it never delays contact or a row; it
//                      ends when the files are read (done()). stop() (and
//                      the destructor) ends it early, within one piece
//   NameMatcher(name)  the names a pattern's last part gives: each strftime
//                      conversion stands for what it can produce ("%Y" four
//                      digits, "%b" a word, ...), the rest for itself
//   record_files(pattern, now_ns)
//                      the regular files of this user's (no symbolic links,
//                      none another user could have put there) in the
//                      pattern's folder whose names it gives, last written
//                      within record_span_s of NOW_NS, newest first; at
//                      most readback_files of them. A folder that is
//                      itself a pattern is taken as it is named now
//   read_record_file(path, rules, take, stop)
//                      one file, in pieces of readback_piece bytes (never
//                      the whole file): its header must be the record's,
//                      else it is alien and nothing is taken. Rows of
//                      another serial, torn (the last line without its
//                      line end), longer than readback_line or not a row
//                      are skipped and counted; rows at or after
//                      RULES.before_ns (this run's, already in from the
//                      ring) or before RULES.after_ns are left out. TAKE
//                      gets the rows in batches
//   last_serial(path)  the serial of a file's last whole row, from its end
//
// The instrument's serial is the setup record's once it is in (waited for
// up to serial_wait); without it, the serial of the newest file's last row.
// While it reads, the readings hub's history note says which file of how
// many (/api/readings and the service's STATUS= show it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace monitor {

struct CoarseStore;

namespace limits {
using namespace std::chrono_literals;
inline constexpr std::int64_t record_span_s = 14 * 24 * 3600;
inline constexpr std::size_t readback_files = 4096;
inline constexpr std::size_t readback_piece = 64 * 1024;
inline constexpr std::size_t readback_line = 4096;
inline constexpr std::size_t readback_batch = 1024;
inline constexpr auto serial_wait = 10s;
}  // namespace limits

// The record's first line (record::csv_header; a test keeps them the same).
inline constexpr std::string_view record_header =
    "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz";

class NameMatcher {
 public:
  explicit NameMatcher(std::string_view name_pattern);
  bool matches(const std::string& name) const;

 private:
  std::regex regex_;
};

struct RecordFile {
  std::string path;
  std::int64_t mtime_ns = 0;
};
std::vector<RecordFile> record_files(const std::string& pattern, std::int64_t now_ns);

struct RecordRow {
  std::int64_t unix_ns = 0;
  std::optional<int> channel;
  std::optional<double> temperature_K;
  std::optional<double> frequency_Hz;
};

struct ReadRules {
  std::optional<std::string> serial;  // as the record writes it, unquoted; nullopt: any
  std::int64_t before_ns = INT64_MAX;
  std::int64_t after_ns = INT64_MIN;
};

struct FileOutcome {
  bool alien = false;  // not a record file: nothing taken
  std::uint64_t rows = 0;
  std::uint64_t skipped_lines = 0;
};

FileOutcome read_record_file(const std::string& path, const ReadRules& rules,
                             const std::function<void(std::span<const RecordRow>)>& take,
                             const std::atomic<bool>* stop = nullptr);
std::optional<std::string> last_serial(const std::string& path);

class Readback {
 public:
  Readback(std::string pattern, CoarseStore& store);
  ~Readback();
  Readback(const Readback&) = delete;
  Readback& operator=(const Readback&) = delete;
  // Asks the thread to end and waits until it has let go of the store
  // (bounded: it looks at the request between pieces of a file).
  void stop();
  // The files are read: the thread touches nothing of this any more.
  bool done() const { return state_->done.load(); }

 private:
  // Shared with the thread, which is detached (the program may end while
  // it reads, and a finished thread is never left unjoined): it signals
  // DONE last, through its own reference to this.
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
  };
  void run();

  std::string pattern_;
  CoarseStore& store_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace monitor
