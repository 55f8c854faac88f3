// The recorder's side of the disk: which file a row goes to, and writing
// rows there so that a file always ends on a whole row.
//
//   FileWriter(pattern)     PATTERN is a file name, or a strftime pattern
//                           expanded in local time with each row's own time
//   open_at(unix_ns)        opens the file for that time now (start-up);
//                           throws OpenError
//   write(rows, setups)     appends the rows to their files in order, one
//                           write per file; when the name for a row's time
//                           changes, the old file is synced and closed and
//                           the new one opened with the same checks as at
//                           start. Returns how many rows reached a file
//                           whole; on a failure error() says why, and a row
//                           written in part is cut off again, so the file
//                           ends on a whole row and the next write goes on
//                           at exactly that byte (after an error other than
//                           a full disk, in the file opened again by name).
//   sync()                  fdatasync of the open file when it has rows not
//                           yet synced; false (and error()) on a failure
//   close()                 sync and close
//   rows_unsure()           rows written before a sync that failed: they
//                           may not be on the disk
//
// Only the recorder's thread calls these (or the caller of open_at, before
// that thread starts).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "csv.h"
#include "row.h"

namespace record {

class FileWriter {
 public:
  explicit FileWriter(std::string pattern);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void open_at(std::int64_t unix_ns);
  std::size_t write(std::span<const Row> rows, const std::vector<SetupText>& setups);
  bool sync();
  bool close();

  const std::string& error() const { return error_; }
  const std::string& current_name() const { return name_; }
  std::uint64_t bytes_cut() const { return bytes_cut_; }
  std::uint64_t rows_unsure() const { return rows_unsure_; }
  // The name PATTERN gives for a time; empty when it gives none.
  std::string name_at(std::int64_t unix_ns);

 private:
  bool use_file(const std::string& name);
  void fail(const std::string& what, int err);
  void synced(bool ok);
  static bool file_is_full(int err);
  void drop_file();

  const std::string pattern_;
  const bool timed_;  // the pattern has conversions
  std::int64_t name_second_ = INT64_MIN;  // the second name_for_second_ is for
  std::string name_for_second_;

  int fd_ = -1;
  std::string name_;
  std::uint64_t end_ = 0;      // offset just past the last whole row
  bool torn_ = false;          // bytes past end_ that could not be cut yet
  std::uint64_t rows_unsynced_ = 0;  // rows written since the last sync
  std::uint64_t rows_unsure_ = 0;
  std::uint64_t bytes_cut_ = 0;
  std::string error_;
  std::string text_;
  RowFormatter formatter_;
};

}  // namespace record
