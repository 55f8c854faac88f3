#include "file_writer.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <ctime>

namespace linefile {

namespace {

// "2026-12-22T20:13:18Z": when a note's event was seen, in the form of the
// rows' own time stamps.
std::string utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buf;
}

}  // namespace

std::vector<std::string> unknown_conversions(const std::string& pattern) {
  const time_t t = 1797961201;  // any time: only whether the text comes back matters
  tm parts{};
  localtime_r(&t, &parts);
  std::vector<std::string> out;
  for (std::size_t i = pattern.find('%'); i != std::string::npos; i = pattern.find('%', i)) {
    // %, flags, width, an E or O modifier, the conversion.
    std::size_t j = pattern.find_first_not_of("_-0^#", i + 1);
    j = j == std::string::npos ? pattern.size() : pattern.find_first_not_of("0123456789", j);
    if (j != std::string::npos && (pattern[j] == 'E' || pattern[j] == 'O')) ++j;
    j = j == std::string::npos ? pattern.size() : std::min(j + 1, pattern.size());
    const std::string conversion = pattern.substr(i, j - i);
    i = j;
    // The library writes a conversion it does not know as it stands.
    char buf[512];
    const std::size_t n = std::strftime(buf, sizeof buf, conversion.c_str(), &parts);
    if (std::string_view(buf, n).find(conversion) == std::string_view::npos) continue;
    if (std::find(out.begin(), out.end(), conversion) == out.end()) out.push_back(conversion);
  }
  return out;
}

std::vector<std::string> pattern_warnings(const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& conversion : unknown_conversions(pattern))
    out.push_back("the file name pattern " + quoted(pattern) + " holds " + quoted(conversion) +
                  ", a conversion the C library does not know: it stays in the name as it stands "
                  "(write %% for a % in the name)");
  return out;
}

FileWriter::FileWriter(std::string pattern, FileKind kind)
    : pattern_(std::move(pattern)), kind_(std::move(kind)), timed_(pattern_.find('%') != std::string::npos) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileWriter::name_at(std::int64_t unix_ns) {
  if (!timed_) return pattern_;
  std::int64_t sec = unix_ns / 1'000'000'000;
  if (unix_ns < 0 && unix_ns % 1'000'000'000 != 0) --sec;
  if (sec == name_second_) return name_for_second_;
  const time_t t = static_cast<time_t>(sec);
  tm parts{};
  localtime_r(&t, &parts);
  char buf[4096];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern_.c_str(), &parts);
  name_second_ = sec;
  name_for_second_.assign(buf, n);
  return name_for_second_;
}

void FileWriter::open_at(std::int64_t unix_ns) {
  const std::string name = name_at(unix_ns);
  if (name.empty())
    throw OpenError("cannot " + kind_.verb + " " + quoted(pattern_) +
                    ": the pattern gives no file name; give a pattern that gives one");
  OpenedFile f = open_line_file(name, kind_);
  fd_ = f.fd;
  name_ = name;
  created_ = f.created;
  end_ = f.end;
  bytes_cut_ += f.bytes_cut;
}

void FileWriter::fail(const std::string& what, int err) {
  error_ = what + " " + quoted(name_) + ": " + std::strerror(err);
}

std::string FileWriter::count_of(std::uint64_t n) const {
  return std::to_string(n) + " " + (n == 1 ? kind_.item : kind_.items);
}

void FileWriter::note(const std::string& text) { notes_.push_back(text); }

std::vector<std::string> FileWriter::take_notes() { return std::exchange(notes_, {}); }

void FileWriter::lose(std::uint64_t lines, const std::string& why) {
  if (lines == 0) return;
  lines_lost_ += lines;
  lines_in_file_ -= std::min(lines_in_file_, lines);
  loss_reason_ = why;
}

bool FileWriter::use_file(const std::string& name) {
  if (fd_ >= 0 && name == name_) return true;
  if (fd_ >= 0) close();  // a failed sync is in error_; the lines are the old file's
  if (name.empty()) {
    error_ = "the pattern " + quoted(pattern_) + " gives no file name";
    return false;
  }
  try {
    OpenedFile f = open_line_file(name, kind_);
    fd_ = f.fd;
    name_ = name;
    created_ = f.created;
    end_ = f.end;
    torn_ = false;
    lines_in_file_ = 0;
    bytes_cut_ += f.bytes_cut;
    return true;
  } catch (const OpenError& e) {
    error_ = e.what();
    return false;
  }
}

// The descriptor goes; with SYNC its lines are made sure first (they stay
// in a file somewhere), without it they are given up.
bool FileWriter::release(bool sync) {
  bool ok = true;
  if (sync) {
    ok = ::fsync(fd_) == 0;
    if (!ok) fail("syncing", errno);
    synced(ok);
  }
  ::close(fd_);
  fd_ = -1;
  lines_unsynced_ = 0;
  lines_in_file_ = 0;
  return ok;
}

void FileWriter::check_file(bool reopen) {
  if (fd_ < 0) return;
  struct stat mine {
  }, named{};
  if (::fstat(fd_, &mine) != 0) return;  // the write or the sync says what is wrong
  const bool found = ::lstat(name_.c_str(), &named) == 0;
  if (!found && errno != ENOENT && errno != ENOTDIR) return;  // cannot tell: keep to the file
  if (found && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
    if (static_cast<std::uint64_t>(mine.st_size) < end_) cut_short(static_cast<std::uint64_t>(mine.st_size));
    return;
  }

  // The name no longer leads to this file. With no name left it is gone,
  // and the lines in it with it; otherwise they stay under its other name.
  const std::string name = name_, at = " at " + utc_now();
  const std::uint64_t gone = mine.st_nlink == 0 ? lines_in_file_ : 0;
  std::string what;
  if (mine.st_nlink == 0) {
    what = quoted(name) + (found ? " was replaced by another file" : " was deleted") + at;
    if (gone > 0)
      what += found ? "; the " + count_of(gone) + " written to the old one went with it"
                    : ", with the " + count_of(gone) + " written to it";
  } else {
    what = found ? "another file took the name " + quoted(name) + at + "; the " + kind_.items +
                       " written before stay in the old file, under its other name"
                 : quoted(name) + " was moved away" + at + "; the " + kind_.items +
                       " written to it stay there, under its new name";
  }
  release(mine.st_nlink > 0);  // lines kept elsewhere are made sure first
  if (reopen) {
    if (use_file(name))
      what += created_ ? "; a new " + quoted(name) + " was started, with its header"
                       : "; later " + kind_.items + " go to the file now at that name";
    else
      what += "; " + error_;
  }
  note(what);
  lose(gone, what);
}

// Another program cut the file below what was written: a rotation that
// copies the file and truncates it, or someone emptying it by hand.
void FileWriter::cut_short(std::uint64_t size) {
  const std::string what = quoted(name_) + " was cut short (from " + std::to_string(end_) + " to " +
                           std::to_string(size) + " bytes) by another program at " + utc_now();
  try {
    const OpenedFile f = take_over(fd_, name_, kind_);
    end_ = f.end;
    torn_ = false;
    lines_in_file_ = 0;
    note(what + (size == 0 ? "; a new header was written at its start"
                           : "; later " + kind_.items + " go after its last whole line"));
  } catch (const OpenError& e) {
    // Rewritten as well: no longer this writer's file to add to.
    error_ = e.what();
    note(what + "; " + error_);
    release(false);
  }
}

std::size_t FileWriter::write(Lines& lines) {
  const std::size_t n = lines.count();
  std::size_t start = 0;  // lines [start, ...) wait for a file
  std::size_t at = 0;     // the first line of the name now tried
  while (at < n) {
    const std::string name = name_at(lines.unix_ns(at));
    std::size_t end = at + 1;
    while (end < n && name_at(lines.unix_ns(end)) == name) ++end;
    bool ok = use_file(name);
    if (ok) {
      check_file(true);
      ok = fd_ >= 0;
    }
    if (!ok) {
      if (end == n) return start;  // tried again at the next write
      // Its time is over: its lines go with those of the next name.
      note(error_ + "; " + count_of(end - start) + " for it went to the next file");
      at = end;
      continue;
    }

    if (torn_) {
      if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        fail("cutting a torn line from", errno);
        return start;
      }
      torn_ = false;
    }
    text_.clear();
    for (std::size_t i = start; i < end; ++i) lines.append(text_, i);
    const WriteResult w = write_at(fd_, text_, end_);
    if (w.error == 0) {
      end_ += text_.size();
      lines_unsynced_ += end - start;
      lines_in_file_ += end - start;
      start = at = end;
      continue;
    }
    // Keep the whole lines that made it; cut the rest of a line written in part.
    std::size_t whole = 0, lines_whole = 0;
    for (std::size_t i = 0; i < w.written; ++i)
      if (text_[i] == '\n') whole = i + 1, ++lines_whole;
    end_ += whole;
    lines_unsynced_ += lines_whole;
    lines_in_file_ += lines_whole;
    start += lines_whole;
    fail("writing", w.error);
    if (w.written > whole && ::ftruncate(fd_, static_cast<off_t>(end_)) != 0) torn_ = true;
    if (!file_is_full(w.error)) drop_file();
    return start;
  }
  return start;
}

// A full disk or the size limit: the same descriptor takes lines again once
// there is room. Any other failure (EIO from a disk that went away, a stale
// network file) leaves the descriptor dead: the file is opened again by its
// name at the next try, with the checks of the start, which also cut a torn
// line this descriptor could not.
bool FileWriter::file_is_full(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

void FileWriter::drop_file() {
  synced(false);  // what it took since the last sync may never reach the disk
  release(false);
}

// After a failed sync the kernel may have dropped the pages it could not
// write: the lines since the last good sync are then not sure to be there.
void FileWriter::synced(bool ok) {
  if (!ok) lose(lines_unsynced_, "the disk reported an error: " + error_);
  lines_unsynced_ = 0;
}

bool FileWriter::sync() {
  check_file(true);
  if (fd_ < 0 || lines_unsynced_ == 0) return true;
  const bool ok = ::fdatasync(fd_) == 0;
  const int err = errno;
  if (!ok) fail("syncing", err);
  synced(ok);
  if (!ok && !file_is_full(err)) release(false);
  return ok;
}

bool FileWriter::close() {
  check_file(false);
  if (fd_ < 0) return true;
  return release(true);
}

}  // namespace linefile
