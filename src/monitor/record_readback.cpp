/*
 * Fills the coarse history from earlier record files, on a detached thread of lowest priority. The
 * thread lists the files that fit the name pattern, settles whose rows count, then reads the files
 * newest first and hands their rows to the store in batches under its mutex, publishing its
 * progress as it goes. The stop and done flags in state_ tie the thread to its owner: stop asks it
 * to end, done tells that it no longer uses the object or the store, and the destructor waits for
 * that.
 */
#include "record_readback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>

#include "eintr.h"
#include "exposition.h"
#include "history_answer.h"
#include "readings.h"

namespace monitor {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

// What one strftime conversion can give, as a regular expression.
std::string conversion_regex(char c, bool loose) {
  // Flags, a width or a modifier can change padding, length and case, so the exact forms below no
  // longer hold.
  if (loose) return "[-+ 0-9A-Za-z]+";
  switch (c) {
    case 'Y':
    case 'G': return "[0-9]{4}";
    case 'C':
    case 'y':
    case 'g':
    case 'm':
    case 'd':
    case 'H':
    case 'I':
    case 'M':
    case 'S':
    case 'U':
    case 'W':
    case 'V': return "[0-9]{2}";
    case 'e':
    case 'k':
    case 'l': return "[ 0-9][0-9]";
    case 'j': return "[0-9]{3}";
    case 'u':
    case 'w': return "[0-9]";
    case 's': return "-?[0-9]+";
    case 'z': return "[-+][0-9]{4}";
    case 'F': return "[0-9]{4}-[0-9]{2}-[0-9]{2}";
    case 'T': return "[0-9]{2}:[0-9]{2}:[0-9]{2}";
    case 'R': return "[0-9]{2}:[0-9]{2}";
    case 'n': return "\n";
    case 't': return "\t";
    // Names and locale forms have no fixed length or alphabet, so any text without a slash will
    // do.
    case 'a':
    case 'A':
    case 'b':
    case 'B':
    case 'h':
    case 'p':
    case 'P':
    case 'Z':
    case 'c':
    case 'x':
    case 'X':
    case 'r': return "[^/]+?";
    // Empty means unknown; name_regex then keeps the conversion's own text.
    default: return "";
  }
}

// Puts a backslash before what a regular expression would read as an operator, so the dot of
// ".csv" matches only a dot.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

// Turns a strftime pattern into an expression for the names it can produce: "rec-%Y%m.csv" becomes
// "rec-(?:[0-9]{4})(?:[0-9]{2})\.csv".
std::string name_regex(std::string_view p) {
  std::string out;
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] != '%' || i + 1 == p.size()) {
      out += escaped(p.substr(i, 1));
      ++i;
      continue;
    }
    if (p[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < p.size() && std::strchr("_-0^#", p[j])) ++j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    // The modifier moves J on as a flag does, so "%Ey" is treated as loose as well.
    if (j < p.size() && (p[j] == 'E' || p[j] == 'O')) ++j;
    if (j == p.size()) {  // a lone "%" at the end stays as it is
      out += escaped(p.substr(i));
      break;
    }
    const bool loose = j != i + 1;  // flags or a width change the padding
    const std::string r = conversion_regex(p[j], loose);
    // One the C library does not know stays in the name as it stands.
    out += r.empty() ? escaped(p.substr(i, j + 1 - i)) : "(?:" + r + ")";
    i = j + 1;
  }
  return out;
}

// The fields of one CSV line (RFC 4180 quoting), at most N; false for a
// malformed line.
template <std::size_t N>
bool split_fields(std::string_view line, std::array<std::string, N>& fields, std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  for (;;) {
    // A comma after the last allowed field asks for one more and fails here: with N = 8, a line of
    // nine fields is malformed.
    if (count == N) return false;
    std::string& f = fields[count++];
    f.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        // The closing quote must be on the same line; a quoted field that runs over a line end is
        // malformed.
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          // A doubled quote stands for one: "a""b" in quotes on the line is read as a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            f += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        f += line[i++];
      }
      if (i == line.size()) return true;
      if (line[i] != ',') return false;
      ++i;
    } else {
      const std::size_t comma = line.find(',', i);
      f.assign(line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
      if (comma == std::string_view::npos) return true;
      i = comma + 1;
    }
  }
}

// An empty text succeeds and leaves OUT empty. Otherwise the whole text must be a number that fits
// T: "12x" fails, and so does "99999999999" for a 32-bit int.
template <typename T>
bool number(const std::string& text, std::optional<T>& out) {
  out.reset();
  if (text.empty()) return true;  // a field that was no number
  T v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

// other_serial is a well-formed row of another instrument; read_record_file counts it as skipped,
// as it does a bad one.
enum class Parsed { row, other_serial, bad };

// Uses fields 0 (time), 2 (serial), 4 (channel), 6 (temperature) and 7 (frequency); the other
// three only have to be there. ROW may be partly filled unless the result is row.
Parsed parse_row(std::string_view line, const std::optional<std::string>& serial, RecordRow& row,
                 std::array<std::string, 8>& fields) {
  std::size_t n = 0;
  if (!split_fields(line, fields, n) || n != fields.size()) return Parsed::bad;
  const auto t = fields[0].size() >= 19 ? history_time(fields[0]) : std::nullopt;
  // The size test has to come first: it keeps the index 4 within the text.
  if (fields[0].size() < 19 || fields[0][4] != '-' || !t) return Parsed::bad;
  row.unix_ns = *t;
  if (!number(fields[4], row.channel) || !number(fields[6], row.temperature_K) ||
      !number(fields[7], row.frequency_Hz))
    return Parsed::bad;
  // Compared last, so a malformed line is bad whichever instrument wrote it. Without a serial,
  // rows of every instrument pass.
  if (serial && fields[2] != *serial) return Parsed::other_serial;
  return Parsed::row;
}

// Closes the descriptor on every way out of a function. A copy would close it twice, so keep it
// where it was made.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Gives a descriptor the caller must close, or -1. The type is checked on the open descriptor, so
// it holds for the very file that is read; O_NOFOLLOW refuses a symbolic link as the last part of
// the path.
int open_regular(const std::string& path) {
  const int fd =
      pc::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); });
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lowest priority there is, for this thread alone: CPU (SCHED_IDLE,
// nice 19) and disk (the idle I/O class).
void idle_priority() {
  // On Linux a thread id given to setpriority changes that thread alone. Results are ignored
  // throughout: if a call is refused, the reading goes on at the priority it has.
  const auto tid = static_cast<id_t>(gettid());
  setpriority(PRIO_PROCESS, tid, 19);
  sched_param none{};
  sched_setscheduler(0, SCHED_IDLE, &none);
  // The C library has no wrapper for ioprio_set, hence the raw call and its constants. The class
  // sits above bit 13: 3 << 13 is 24576.
  constexpr int who_process = 1, class_idle = 3, class_shift = 13;
  syscall(SYS_ioprio_set, who_process, static_cast<int>(tid), class_idle << class_shift);
}

}  // namespace

NameMatcher::NameMatcher(std::string_view name_pattern)
    : regex_(name_regex(name_pattern), std::regex::ECMAScript | std::regex::optimize) {}

// The whole name must match, so "rec.csv.gz" does not pass for "rec.csv".
bool NameMatcher::matches(const std::string& name) const { return std::regex_match(name, regex_); }

std::vector<RecordFile> record_files(const std::string& pattern, std::int64_t now_ns) {
  std::vector<RecordFile> out;
  const std::size_t slash = pattern.rfind('/');
  // "rec.csv" gives ".", "/rec.csv" gives "/", and "data/rec.csv" gives "data".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
  const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (name.empty()) return out;
  // Unlike the name, the folder is not matched but expanded for NOW in local time, so exactly one
  // folder is searched.
  if (folder.find('%') != std::string::npos) {
    const auto t = static_cast<time_t>(now_ns / ns_per_s);
    tm parts{};
    localtime_r(&t, &parts);
    char buf[4096];
    const std::size_t n = std::strftime(buf, sizeof buf, folder.c_str(), &parts);
    // strftime returns 0 when the result does not fit the buffer; there is then no folder to
    // search.
    if (n == 0) return out;
    folder.assign(buf, n);
  }
  const NameMatcher matcher(name);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  // Lets entries be looked up relative to the open folder. The descriptor belongs to DIR, and
  // closedir closes it.
  const int dfd = ::dirfd(dir);
  const std::int64_t oldest = now_ns - limits::record_span_s * ns_per_s;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || !matcher.matches(entry)) continue;
    struct stat st {};
    // As the recorder takes a file: a regular one of this user's.
    if (fstatat(dfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * ns_per_s + st.st_mtim.tv_nsec;
    // A file last written before the span began is taken to hold no row inside it.
    if (mtime < oldest) continue;
    out.push_back({folder == "." && slash == std::string::npos ? entry : folder + "/" + entry, mtime});
  }
  ::closedir(dir);
  // Newest first, so the cut below drops the oldest. Equal times are ordered by path, which keeps
  // the result the same from run to run.
  std::sort(out.begin(), out.end(), [](const RecordFile& a, const RecordFile& b) {
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns > b.mtime_ns : a.path > b.path;
  });
  if (out.size() > limits::readback_files) out.resize(limits::readback_files);
  return out;
}

// Reads in pieces of fixed size and joins lines across them through carry. TAKE gets a view of the
// batch that is cleared right after, so it must copy what it wants to keep.
FileOutcome read_record_file(const std::string& path, const ReadRules& rules,
                             const std::function<void(std::span<const RecordRow>)>& take,
                             const std::atomic<bool>* stop) {
  FileOutcome outcome;
  Fd file{open_regular(path)};
  if (file.fd < 0) {
    outcome.alien = true;
    return outcome;
  }
  posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> piece(limits::readback_piece);
  std::string carry;      // a line begun in the piece before
  bool overlong = false;  // the line being read is past readback_line
  bool header = true;     // the first line is still to come
  std::vector<RecordRow> batch;
  batch.reserve(limits::readback_batch);
  std::array<std::string, 8> fields;
  std::uint64_t offset = 0;
  auto flush = [&] {
    if (!batch.empty()) take(batch);
    batch.clear();
  };
  auto line = [&](std::string_view text) {
    // The first line must equal the record's header exactly, or the file is alien and nothing more
    // of it is read.
    if (header) {
      header = false;
      if (text != record_header) outcome.alien = true;
      return;
    }
    RecordRow row;
    switch (parse_row(text, rules.serial, row, fields)) {
      case Parsed::bad:
      case Parsed::other_serial: ++outcome.skipped_lines; return;
      case Parsed::row: break;
    }
    // The window includes after_ns and excludes before_ns. A row outside it counts neither as a
    // row nor as skipped.
    if (row.unix_ns >= rules.before_ns || row.unix_ns < rules.after_ns) return;
    ++outcome.rows;
    batch.push_back(row);
    if (batch.size() == limits::readback_batch) flush();
  };
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    const ssize_t n = pc::retry_eintr([&] { return ::read(file.fd, piece.data(), piece.size()); });
    // A read error ends the file just as its end does; the rows read so far are kept.
    if (n <= 0) break;
    std::string_view data(piece.data(), static_cast<std::size_t>(n));
    while (!data.empty() && !outcome.alien) {
      const std::size_t lf = data.find('\n');
      const std::string_view part = data.substr(0, lf);
      // Bounds the memory one line can take. The rest of such a line is dropped up to its line
      // end, where it is counted once.
      if (!overlong && carry.size() + part.size() > limits::readback_line) {
        overlong = true;
        carry.clear();
      }
      if (!overlong) carry.append(part);
      // No line end in this piece: what there is of the line waits in carry for the next one.
      if (lf == std::string_view::npos) break;
      data.remove_prefix(lf + 1);
      if (overlong) {
        if (header) outcome.alien = true;
        ++outcome.skipped_lines;
        overlong = false;
      } else {
        line(carry);
      }
      carry.clear();
    }
    if (outcome.alien) break;
    // What was read is not read again: the page cache may let it go.
    posix_fadvise(file.fd, static_cast<off_t>(offset), n, POSIX_FADV_DONTNEED);
    offset += static_cast<std::uint64_t>(n);
  }
  // A last line without its line end: torn (a power cut, the writer
  // mid-line); an empty file or a header alone holds no rows.
  if (!outcome.alien && (overlong || !carry.empty())) {
    // A file that stops within its first line is still a record if that much is the beginning of
    // the header.
    if (header)
      outcome.alien = !record_header.starts_with(carry);
    else
      ++outcome.skipped_lines;
  }
  // Alien is settled on the first line, before any row is parsed, so TAKE has been given nothing
  // from such a file.
  if (outcome.alien) {
    batch.clear();
    outcome.rows = 0;
    outcome.skipped_lines = 0;
  }
  // Hands over the last, partly filled batch, also when the reading was stopped midway.
  flush();
  return outcome;
}

// Reads only the file's end and returns the serial field of its last whole line, or nullopt if
// that line is no valid row.
std::optional<std::string> last_serial(const std::string& path) {
  Fd file{open_regular(path)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Twice the longest line leaves room for a whole line even when a torn one follows it.
  const std::uint64_t from = size > limits::readback_line * 2 ? size - limits::readback_line * 2 : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n =
      pc::retry_eintr([&] { return ::pread(file.fd, tail.data(), tail.size(), static_cast<off_t>(from)); });
  if (n <= 0) return std::nullopt;
  tail.resize(static_cast<std::size_t>(n));
  // The last whole line: up to the last line end, from the one before it.
  const std::size_t end = tail.rfind('\n');
  if (end == std::string::npos || end == 0) return std::nullopt;
  const std::size_t begin = tail.rfind('\n', end - 1);
  // The tail starts inside the file and shows no earlier line end, so the beginning of this line
  // is out of reach.
  if (begin == std::string::npos && from > 0) return std::nullopt;
  const std::string_view line = std::string_view(tail).substr(begin == std::string::npos ? 0 : begin + 1,
                                                              end - (begin == std::string::npos ? 0 : begin + 1));
  RecordRow row;
  std::array<std::string, 8> fields;
  if (parse_row(line, std::nullopt, row, fields) != Parsed::row) return std::nullopt;
  return fields[2];
}

Readback::Readback(std::string pattern, CoarseStore& store) : pattern_(std::move(pattern)), store_(store) {
  // The thread keeps its own copy of state_: once done is true the destructor may return, so the
  // notify must not go through this object any more.
  std::thread([this, state = state_] {
    run();
    state->done.store(true);
    state->done.notify_all();
  }).detach();
}

Readback::~Readback() { stop(); }

void Readback::stop() {
  state_->stop.store(true);
  // Blocks while done is false. After the thread has ended it returns at once, so stop() may be
  // called before the destructor calls it again.
  state_->done.wait(false);
}

void Readback::run() {
  idle_priority();
  const std::int64_t now = readings::unix_now_ns();
  const auto files = record_files(pattern_, now);
  readings::HistoryNote note;
  // Nothing has been published yet, so without files the history's state stays as it was.
  if (files.empty()) return;
  note.reading = true;
  note.files = static_cast<int>(files.size());
  readings::note_history(note);

  // Whose rows: the instrument's, once its setup record is in.
  ReadRules rules;
  const auto waited = std::chrono::steady_clock::now() + limits::serial_wait;
  std::int64_t started = 0;
  // Looks every 100 ms for the setup record, until it is there, serial_wait has passed or a stop
  // is asked for.
  while (!state_->stop.load()) {
    const readings::State s = readings::snapshot();
    started = s.started_unix_ns;
    if (s.setup) {
      rules.serial = instrument_text(s.setup->serial);
      break;
    }
    if (std::chrono::steady_clock::now() >= waited) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Else the newest file's last row's (a file that is no record has none).
  for (std::size_t i = 0; i < files.size() && !rules.serial; ++i) rules.serial = last_serial(files[i].path);
  // Rows from the program's start on are left out. If a stop came before the first snapshot this
  // is 0, but the loop below then reads no file.
  rules.before_ns = started;
  rules.after_ns = now - limits::record_span_s * ns_per_s;

  // The mutex is held for one batch at a time, so others who need the store do not wait for a
  // whole file.
  auto take = [this](std::span<const RecordRow> rows) {
    std::lock_guard guard(store_.mutex);
    for (const auto& r : rows) store_.history.add(r.unix_ns, r.channel, r.temperature_K, r.frequency_Hz);
  };
  for (std::size_t i = 0; i < files.size() && !state_->stop.load(); ++i) {
    note.file = static_cast<int>(i + 1);
    readings::note_history(note);
    const FileOutcome o = read_record_file(files[i].path, rules, take, &state_->stop);
    if (o.alien)
      ++note.skipped_files;
    else
      note.skipped_lines += o.skipped_lines;
  }
  // Reached after a stop too, so the published state does not stay at reading.
  note.reading = false;
  readings::note_history(note);
  // The oldest bucket as the read-back leaves it, without waiting for the
  // HTTP thread's next fold.
  std::optional<std::int64_t> since;
  {
    // Held only for the lookup; the result is published after the lock is released.
    std::lock_guard guard(store_.mutex);
    since = store_.history.oldest(readings::coarse_tiers.size() - 1);
  }
  readings::note_history_since(since);
}

}  // namespace monitor
