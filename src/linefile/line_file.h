// Opening a file of lines that the program appends to for hours (the CSV
// record, the frame log: each a FileKind with a header line of its own),
// with every check it must pass before a byte of it changes. Nothing here
// knows what the lines say beyond the header.
//
//   open_line_file(path, kind)
//       A missing file is created (the folder fsynced after), a new or
//       empty file gets the header. An existing regular file of the
//       effective user whose first line is exactly the header is taken as
//       it is, a last line without its line end (a power cut, a full disk)
//       cut back to the last line end first; a file that holds only a
//       beginning of the header line is such a torn line too. Anything else
//       throws OpenError and leaves the file as it was: another first line,
//       a symbolic link (the last part of the path is never followed), a
//       folder, a device, a FIFO, a file of another user, no permission, a
//       missing folder, or a file another program holds (flock). The
//       message is one line naming the file, the reason and what to do.
//       The descriptor keeps the lock until it is closed.
//   take_over(fd, path, kind)
//       The checks after the open, on a descriptor already locked: for a
//       file that another program cut short while it was open.
//   write_at(fd, data, offset)
//       pwrite until all is written or an error; how much was written.
//   sync_folder_of(path)
//       fsync of the folder holding PATH (after a file was created there).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace linefile {

class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // HEAD: "cannot VERB 'PATH'"; ERR: the errno of a refused open or lookup
  // of PATH (0: another reason).
  OpenError(const std::string& head, const std::string& why, std::string path, int err)
      : std::runtime_error(head + ": " + why), head_(head), path_(std::move(path)), err_(err) {}
  const std::string& head() const { return head_; }
  const std::string& path() const { return path_; }
  int error() const { return err_; }

 private:
  std::string head_, path_;
  int err_ = 0;
};

// What sort of line file: messages say "cannot VERB 'PATH': ..." and call
// its lines ITEM and ITEMS.
struct FileKind {
  std::string header;  // the first line, without its line end
  std::string verb;    // "record to"
  std::string item;    // "row"
  std::string items;   // "rows"
};

struct OpenedFile {
  int fd = -1;                  // read-write, locked; the caller closes it
  std::uint64_t end = 0;        // where the next line goes: the file's size
  std::uint64_t bytes_cut = 0;  // a torn last line that was cut
  bool created = false;
};

OpenedFile open_line_file(const std::string& path, const FileKind& kind);

// END and BYTES_CUT of the result; FD stays the caller's. Throws OpenError,
// leaving the file as it was, when it is no longer a file of KIND.
OpenedFile take_over(int fd, const std::string& path, const FileKind& kind);

struct WriteResult {
  std::size_t written = 0;
  int error = 0;  // errno of the write that failed; 0: all written
};
WriteResult write_at(int fd, std::string_view data, std::uint64_t offset);

// 0 or the errno of the failure.
int sync_folder_of(const std::string& path);

// "'PATH'" for messages: the name in quotes.
std::string quoted(const std::string& path);

}  // namespace linefile
