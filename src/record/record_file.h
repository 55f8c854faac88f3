// Opening a record file, with every check it must pass before a byte of it
// changes.
//
//   open_record_file(path)
//       A missing file is created (the folder fsynced after), a new or
//       empty file gets the header. An existing regular file whose first
//       line is exactly the header is taken as it is, a last line without
//       its line end (a power cut, a full disk) cut back to the last line
//       end first; a file that holds only a beginning of the header line is
//       such a torn line too. Anything else throws OpenError and leaves the
//       file as it was: another first line, a folder, a device, a FIFO, no
//       permission, or a file another program holds (flock).
//       The descriptor keeps the lock until it is closed.
//   write_at(fd, data, offset)
//       pwrite until all is written or an error; how much was written.
//   sync_folder_of(path)
//       fsync of the folder holding PATH (after a file was created there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace record {

struct OpenedFile {
  int fd = -1;                  // read-write, locked; the caller closes it
  std::uint64_t end = 0;        // where the next row goes: the file's size
  std::uint64_t bytes_cut = 0;  // a torn last line that was cut
  bool created = false;
};

OpenedFile open_record_file(const std::string& path);

struct WriteResult {
  std::size_t written = 0;
  int error = 0;  // errno of the write that failed; 0: all written
};
WriteResult write_at(int fd, std::string_view data, std::uint64_t offset);

// 0 or the errno of the failure.
int sync_folder_of(const std::string& path);

// "'PATH'" for messages: the name in quotes.
std::string quoted(const std::string& path);

}  // namespace record
