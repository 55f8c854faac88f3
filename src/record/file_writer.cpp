#include "file_writer.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_file.h"
#include "recorder.h"

namespace record {

FileWriter::FileWriter(std::string pattern)
    : pattern_(std::move(pattern)), timed_(pattern_.find('%') != std::string::npos) {}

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
  if (name.empty()) throw OpenError("cannot record to " + quoted(pattern_) + ": the pattern gives no file name");
  OpenedFile f = open_record_file(name);
  fd_ = f.fd;
  name_ = name;
  end_ = f.end;
  bytes_cut_ += f.bytes_cut;
}

void FileWriter::fail(const std::string& what, int err) {
  error_ = what + " " + quoted(name_) + ": " + std::strerror(err);
}

bool FileWriter::use_file(const std::string& name) {
  if (fd_ >= 0 && name == name_) return true;
  if (fd_ >= 0) close();  // a failed sync is in error_; the rows are the old file's
  if (name.empty()) {
    error_ = "the pattern " + quoted(pattern_) + " gives no file name";
    return false;
  }
  try {
    OpenedFile f = open_record_file(name);
    fd_ = f.fd;
    name_ = name;
    end_ = f.end;
    torn_ = false;
    bytes_cut_ += f.bytes_cut;
    return true;
  } catch (const OpenError& e) {
    error_ = e.what();
    return false;
  }
}

std::size_t FileWriter::write(std::span<const Row> rows, const std::vector<SetupText>& setups) {
  std::size_t done = 0;
  while (done < rows.size()) {
    const std::string name = name_at(rows[done].unix_ns);
    std::size_t group = done + 1;
    while (group < rows.size() && name_at(rows[group].unix_ns) == name) ++group;
    if (!use_file(name)) return done;

    if (torn_) {
      if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        fail("cutting a torn row from", errno);
        return done;
      }
      torn_ = false;
    }
    text_.clear();
    for (std::size_t i = done; i < group; ++i) {
      const Row& r = rows[i];
      const SetupText* s = r.setup > 0 && r.setup <= setups.size() ? &setups[r.setup - 1] : nullptr;
      formatter_.append(text_, r, s);
    }
    const WriteResult w = write_at(fd_, text_, end_);
    if (w.error == 0) {
      end_ += text_.size();
      rows_unsynced_ += group - done;
      done = group;
      continue;
    }
    // Keep the whole rows that made it; cut the rest of a row written in part.
    std::size_t whole = 0, rows_whole = 0;
    for (std::size_t i = 0; i < w.written; ++i)
      if (text_[i] == '\n') whole = i + 1, ++rows_whole;
    end_ += whole;
    rows_unsynced_ += rows_whole;
    done += rows_whole;
    fail("writing", w.error);
    if (w.written > whole && ::ftruncate(fd_, static_cast<off_t>(end_)) != 0) torn_ = true;
    if (!file_is_full(w.error)) drop_file();
    return done;
  }
  return done;
}

// A full disk or the size limit: the same descriptor takes rows again once
// there is room. Any other failure (EIO from a disk that went away, a stale
// network file) leaves the descriptor dead: the file is opened again by its
// name at the next try, with the checks of the start, which also cut a torn
// row this descriptor could not.
bool FileWriter::file_is_full(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

void FileWriter::drop_file() {
  synced(false);  // what it took since the last sync may never reach the disk
  ::close(fd_);
  fd_ = -1;
}

// After a failed sync the kernel may have dropped the pages it could not
// write: the rows since the last good sync are then not sure to be there.
void FileWriter::synced(bool ok) {
  if (!ok) rows_unsure_ += rows_unsynced_;
  rows_unsynced_ = 0;
}

bool FileWriter::sync() {
  if (fd_ < 0 || rows_unsynced_ == 0) return true;
  const bool ok = ::fdatasync(fd_) == 0;
  const int err = errno;
  if (!ok) fail("syncing", err);
  synced(ok);
  if (!ok && !file_is_full(err)) drop_file();
  return ok;
}

bool FileWriter::close() {
  if (fd_ < 0) return true;
  const bool ok = ::fsync(fd_) == 0;
  if (!ok) fail("syncing", errno);
  synced(ok);
  ::close(fd_);
  fd_ = -1;
  return ok;
}

}  // namespace record
