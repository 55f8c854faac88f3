#include "line_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "eintr.h"

namespace linefile {

namespace {

[[noreturn]] void refuse(const std::string& path, const FileKind& kind, const std::string& why, int err = 0) {
  throw OpenError("cannot " + kind.verb + " " + quoted(path), why, path, err);
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder; give the name of a file in it";
  const char* what = S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISFIFO(mode)               ? "a FIFO"
                     : S_ISSOCK(mode)               ? "a socket"
                                                    : "something else";
  return std::string("it is ") + what + ", not a regular file; give the name of a regular file";
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "'lab'" or "uid 1001" when the user has no name here.
std::string user_name(uid_t uid) {
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return quoted(pw.pw_name);
  return "uid " + std::to_string(uid);
}

// Single quotes for a shell: 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Why PATH could not be opened (or created, when it did not exist), with
// what to do about it where the reason is the usual one.
std::string why_not_opened(const std::string& path, const FileKind& kind, int err, bool existed) {
  const std::string folder = folder_of(path);
  switch (err) {
    case ENOENT:
      return "the folder " + quoted(folder) + " does not exist; create it (mkdir -p " + shell_quoted(folder) +
             ") or give a path in a folder that does";
    case ENOTDIR: {
      // The first part of the path that is there but is no folder.
      for (auto at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        struct stat st {};
        const std::string part = path.substr(0, at);
        if (::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
          return quoted(part) + " is not a folder; give a path through folders only";
      }
      return "a part of the path is not a folder; give a path through folders only";
    }
    case EACCES:
    case EPERM:
      if (existed)
        return "no permission to write to it (as user " + user_name(::geteuid()) + "); " + kind.verb +
               " a file that user may write, or give it write permission";
      return "no permission to create a file in the folder " + quoted(folder) + " (as user " +
             user_name(::geteuid()) + "); give a path in a folder that user may write to";
    case EROFS: return "the file system is read-only; give a path on a writable one";
    case ELOOP: return "it is a symbolic link, which is never followed; give the path of the file itself";
    default: return std::strerror(err);
  }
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
    const ssize_t r =
        pc::retry_eintr([&] { return ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got)); });
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The offset just past the last line end at or before SIZE; 0 when none.
std::uint64_t after_last_line_end(int fd, std::uint64_t size, const std::string& path, const FileKind& kind) {
  constexpr std::size_t chunk = 64 * 1024;
  std::string buf(chunk, '\0');
  std::uint64_t hi = size;
  while (hi > 0) {
    const std::uint64_t lo = hi > chunk ? hi - chunk : 0;
    const auto n = static_cast<std::size_t>(hi - lo);
    if (read_at(fd, buf.data(), n, lo) != static_cast<ssize_t>(n))
      refuse(path, kind, std::string("cannot read it: ") + std::strerror(errno ? errno : EIO));
    for (std::size_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n') return lo + i;
    hi = lo;
  }
  return 0;
}

// After the open and the lock: the header, the torn last line. ON_REFUSE
// runs before a refusal that may undo a creation.
template <typename OnRefuse>
OpenedFile prepare(int fd, const std::string& path, const FileKind& kind, std::uint64_t size, OnRefuse on_refuse) {
  const std::string header = kind.header + "\n";
  OpenedFile f;
  std::string first(header.size(), '\0');
  const ssize_t got = read_at(fd, first.data(), first.size(), 0);
  if (got < 0) refuse(path, kind, std::string("cannot read it: ") + std::strerror(errno));
  first.resize(static_cast<std::size_t>(got));

  bool write_header = size == 0;
  if (size > 0 && first != header) {
    // Only a beginning of the header, no line end: a header torn at its
    // first write. Anything else is another file.
    if (size >= header.size() || header.compare(0, first.size(), first) != 0)
      refuse(path, kind, "its first line is not the header \"" + kind.header + "\"; " + kind.verb + " a new file");
    f.bytes_cut = size;
    write_header = true;
  }
  if (!write_header) {
    f.end = after_last_line_end(fd, size, path, kind);
    f.bytes_cut = size - f.end;
  }
  if (f.bytes_cut > 0 && ::ftruncate(fd, static_cast<off_t>(size - f.bytes_cut)) != 0)
    refuse(path, kind, std::string("cannot cut its torn last line: ") + std::strerror(errno));
  if (write_header) {
    const WriteResult w = write_at(fd, header, 0);
    if (w.error != 0) {
      on_refuse();
      refuse(path, kind, std::string("cannot write the header: ") + std::strerror(w.error));
    }
    f.end = header.size();
  }
  return f;
}

}  // namespace

std::string quoted(const std::string& path) { return "'" + path + "'"; }

WriteResult write_at(int fd, std::string_view data, std::uint64_t offset) {
  WriteResult r;
  while (r.written < data.size()) {
    const ssize_t n = pc::retry_eintr([&] {
      return ::pwrite(fd, data.data() + r.written, data.size() - r.written,
                      static_cast<off_t>(offset + r.written));
    });
    if (n <= 0) {
      r.error = n < 0 ? errno : ENOSPC;
      break;
    }
    r.written += static_cast<std::size_t>(n);
  }
  return r;
}

int sync_folder_of(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // A folder that cannot be fsynced (some file systems say EINVAL) is no loss.
  return rc == EINVAL ? 0 : rc;
}

OpenedFile open_line_file(const std::string& path, const FileKind& kind) {
  // Look before opening: opening a device or a FIFO can act on it. The
  // name itself is looked at, never what a symbolic link points to.
  struct stat st {};
  bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed) {
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      refuse(path, kind,
             "it is a symbolic link" + (target.empty() ? std::string() : " to " + quoted(target)) +
                 ", which is never followed; give the path of the file itself");
    }
    if (!S_ISREG(st.st_mode)) refuse(path, kind, kind_of(st.st_mode));
  } else if (const int err = errno; err != ENOENT) {
    refuse(path, kind, why_not_opened(path, kind, err, false), err);
  }

  // O_NOFOLLOW: a link put in place after the look is refused, not followed.
  constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  bool created = false;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    existed = true;
    fd = ::open(path.c_str(), flags);
  }
  if (const int err = errno; fd < 0) refuse(path, kind, why_not_opened(path, kind, err, existed), err);
  FdGuard guard{fd};
  const auto undo = [&] {
    if (created) ::unlink(path.c_str());
  };

  if (::fstat(fd, &st) != 0) {
    undo();
    refuse(path, kind, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) refuse(path, kind, kind_of(st.st_mode));
  // Another user's file is theirs to append to, also for root.
  if (!created && st.st_uid != ::geteuid())
    refuse(path, kind,
           "it belongs to user " + user_name(st.st_uid) + ", and this program runs as " + user_name(::geteuid()) +
               "; " + kind.verb + " a file of your own");
  // Refused unlocked, the file stays: a file just created here may already
  // be another program's, which won the lock after our O_EXCL.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      refuse(path, kind,
             "another program is writing to it (the file is locked); stop that program or give another file");
    refuse(path, kind, std::string("cannot lock it: ") + std::strerror(errno));
  }

  OpenedFile f = prepare(fd, path, kind, static_cast<std::uint64_t>(st.st_size), [&] {
    // An empty file is left empty; should even that fail, the next open
    // cuts what was written as a torn header.
    if (!created) (void)!::ftruncate(fd, 0);
    undo();
  });
  f.created = created;
  if (created) {
    const int rc = ::fdatasync(fd) == 0 ? sync_folder_of(path) : errno;
    if (rc != 0) {
      undo();
      refuse(path, kind, std::string("cannot sync the new file: ") + std::strerror(rc));
    }
  }
  f.fd = guard.release();
  return f;
}

OpenedFile take_over(int fd, const std::string& path, const FileKind& kind) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse(path, kind, std::strerror(errno));
  OpenedFile f = prepare(fd, path, kind, static_cast<std::uint64_t>(st.st_size), [] {});
  f.fd = fd;
  return f;
}

}  // namespace linefile
