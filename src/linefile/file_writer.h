// The writer's side of a line file (the CSV record, the frame log: any file
// of lines under a header of its own): which file a line goes to, writing
// lines there so that a file always ends on a whole line, and noticing what
// other programs did to the file meanwhile. What the lines say is the
// caller's (Lines).
//
//   FileWriter(pattern, kind)
//                   PATTERN is a file name, or a strftime pattern expanded
//                   in local time with each line's own time
//   open_at(unix_ns)  opens the file for that time now (start-up); throws
//                   OpenError
//   write(lines)    appends the lines to their files in order, one write per
//                   file; when the name for a line's time changes, the old
//                   file is synced and closed and the new one opened with
//                   the same checks as at start. A name that cannot be
//                   opened holds nothing up once a later name has lines:
//                   its lines go to that later file (a note says so).
//                   Returns how many lines reached a file whole; on a
//                   failure error() says why, and a line written in part is
//                   cut off again, so the file ends on a whole line and the
//                   next write goes on at exactly that byte (after an error
//                   other than a full disk, in the file opened again by
//                   name).
//   sync()          fdatasync of the open file when it has lines not yet
//                   synced; false (and error()) on a failure
//   close()         sync and close
//
// Before each write, sync and close the open file is checked (one fstat of
// the descriptor, one lstat of the name): a file deleted, renamed over or
// moved away is closed and the name opened again as at the start (a new
// file with its header); a file another program cut short below what was
// written (a rotation by copying) is taken as at the start, a new header
// written when it is empty. Each such event is a note (take_notes()). Lines
// written to a file that is gone (deleted, or renamed over with no other
// name left) are counted in lines_lost(), as are lines written before a sync
// that failed.
//
// Only the writer's thread calls these (or the caller of open_at, before
// that thread starts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_file.h"

namespace linefile {

// The conversions of a strftime PATTERN that the C library does not know
// (it leaves them in the name as they stand), each once: "%Q", "%5Q", and a
// lone "%" at the end.
std::vector<std::string> unknown_conversions(const std::string& pattern);
// What to warn of at the start for them: one warning a line, without the
// program's name; none for a plain name.
std::vector<std::string> pattern_warnings(const std::string& pattern);

// Lines for write(): COUNT of them, in time order.
class Lines {
 public:
  virtual std::size_t count() const = 0;
  virtual std::int64_t unix_ns(std::size_t i) const = 0;     // names line I's file
  virtual void append(std::string& out, std::size_t i) = 0;  // line I with its LF

 protected:
  ~Lines() = default;
};

class FileWriter {
 public:
  FileWriter(std::string pattern, FileKind kind);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void open_at(std::int64_t unix_ns);
  std::size_t write(Lines& lines);
  bool sync();
  bool close();

  const std::string& error() const { return error_; }
  const std::string& current_name() const { return name_; }
  std::uint64_t bytes_cut() const { return bytes_cut_; }
  std::uint64_t lines_lost() const { return lines_lost_; }
  const std::string& loss_reason() const { return loss_reason_; }  // of the last lines lost
  // What happened to the files since the last call, each one sentence.
  std::vector<std::string> take_notes();
  // The name PATTERN gives for a time; empty when it gives none.
  std::string name_at(std::int64_t unix_ns);

 private:
  bool use_file(const std::string& name);
  void check_file(bool reopen);
  void cut_short(std::uint64_t size);
  void fail(const std::string& what, int err);
  void synced(bool ok);
  void lose(std::uint64_t lines, const std::string& why);
  void note(const std::string& text);
  std::string count_of(std::uint64_t n) const;  // "1 row", "2 rows"
  static bool file_is_full(int err);
  void drop_file();
  bool release(bool sync);

  const std::string pattern_;
  const FileKind kind_;
  const bool timed_;                      // the pattern has conversions
  std::int64_t name_second_ = INT64_MIN;  // the second name_for_second_ is for
  std::string name_for_second_;

  int fd_ = -1;
  std::string name_;
  bool created_ = false;              // the open file was made by this writer
  std::uint64_t end_ = 0;             // offset just past the last whole line
  bool torn_ = false;                 // bytes past end_ that could not be cut yet
  std::uint64_t lines_in_file_ = 0;   // written to this descriptor, not counted lost
  std::uint64_t lines_unsynced_ = 0;  // written since the last sync
  std::uint64_t lines_lost_ = 0;
  std::uint64_t bytes_cut_ = 0;
  std::string error_;
  std::string loss_reason_;
  std::vector<std::string> notes_;  // not yet taken
  std::string text_;
};

}  // namespace linefile
