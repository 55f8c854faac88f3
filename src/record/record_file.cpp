#include "record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "recorder.h"

namespace record {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw OpenError("cannot record to " + quoted(path) + ": " + why);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// Closes the descriptor on every way out unless released.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

ssize_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The offset just past the last line end at or before SIZE; 0 when none.
std::uint64_t after_last_line_end(int fd, std::uint64_t size, const std::string& path) {
  constexpr std::size_t chunk = 64 * 1024;
  std::string buf(chunk, '\0');
  std::uint64_t hi = size;
  while (hi > 0) {
    const std::uint64_t lo = hi > chunk ? hi - chunk : 0;
    const auto n = static_cast<std::size_t>(hi - lo);
    if (read_at(fd, buf.data(), n, lo) != static_cast<ssize_t>(n))
      refuse(path, std::string("cannot read it: ") + std::strerror(errno ? errno : EIO));
    for (std::size_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n') return lo + i;
    hi = lo;
  }
  return 0;
}

}  // namespace

std::string quoted(const std::string& path) { return "'" + path + "'"; }

WriteResult write_at(int fd, std::string_view data, std::uint64_t offset) {
  WriteResult r;
  while (r.written < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + r.written, data.size() - r.written,
                               static_cast<off_t>(offset + r.written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.error = n < 0 ? errno : ENOSPC;
      break;
    }
    r.written += static_cast<std::size_t>(n);
  }
  return r;
}

int sync_folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // A folder that cannot be fsynced (some file systems say EINVAL) is no loss.
  return rc == EINVAL ? 0 : rc;
}

OpenedFile open_record_file(const std::string& path) {
  const std::string header = std::string(kHeader) + "\n";
  // Look before opening: opening a device or a FIFO can act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) refuse(path, kind_of(st.st_mode));
  } else if (errno != ENOENT) {
    refuse(path, std::strerror(errno));
  }

  OpenedFile f;
  constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    f.created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) refuse(path, std::strerror(errno));
  FdGuard guard{fd};
  auto refuse_new = [&](const std::string& why) {
    if (f.created) ::unlink(path.c_str());
    refuse(path, why);
  };

  if (::fstat(fd, &st) != 0) refuse_new(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse(path, kind_of(st.st_mode));
  // Refused unlocked, the file stays: a file just created here may already
  // be another program's, which won the lock after our O_EXCL.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) refuse(path, "another program is recording to it (the file is locked)");
    refuse(path, std::string("cannot lock it: ") + std::strerror(errno));
  }

  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string first(header.size(), '\0');
  const ssize_t got = read_at(fd, first.data(), first.size(), 0);
  if (got < 0) refuse(path, std::string("cannot read it: ") + std::strerror(errno));
  first.resize(static_cast<std::size_t>(got));

  bool write_header = size == 0;
  if (size > 0 && first != header) {
    // Only a beginning of the header, no line end: a header torn at its
    // first write. Anything else is another file.
    if (size >= header.size() || header.compare(0, first.size(), first) != 0)
      refuse(path, "its first line is not the recording header \"" + std::string(kHeader) +
                       "\"; record to a new file");
    f.bytes_cut = size;
    write_header = true;
  }
  if (!write_header) {
    f.end = after_last_line_end(fd, size, path);
    f.bytes_cut = size - f.end;
  }
  if (f.bytes_cut > 0 && ::ftruncate(fd, static_cast<off_t>(size - f.bytes_cut)) != 0)
    refuse(path, std::string("cannot cut its torn last line: ") + std::strerror(errno));
  if (write_header) {
    const WriteResult w = write_at(fd, header, 0);
    if (w.error != 0) {
      // An empty file is left empty; should even that fail, the next open
      // cuts what was written as a torn header.
      if (!f.created) (void)!::ftruncate(fd, 0);
      refuse_new(std::string("cannot write the header: ") + std::strerror(w.error));
    }
    f.end = header.size();
  }
  if (f.created) {
    const int rc = ::fdatasync(fd) == 0 ? sync_folder_of(path) : errno;
    if (rc != 0) refuse_new(std::string("cannot sync the new file: ") + std::strerror(rc));
  }
  f.fd = guard.release();
  return f;
}

}  // namespace record
