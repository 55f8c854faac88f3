#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "eintr.h"

namespace {

// What a file that is not a regular one is, for the message; empty for a
// regular file.
std::string not_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

constexpr std::size_t piece = 64 * 1024;

}  // namespace

TextFile read_text_file(const std::string& path, std::size_t max_bytes) {
  TextFile out;
  auto fail = [&](std::string why) {
    out.error = std::move(why);
    out.text.clear();
    return out;
  };
  auto too_big = [&] {
    out.too_big = true;
    return fail("over " + size_text(max_bytes));
  };
  // Looked at before it is opened (opening a device may do something), and
  // again through the descriptor, for what was opened. O_NONBLOCK: a FIFO put
  // there in between is not waited on either.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (auto why = not_regular(st.st_mode); !why.empty()) return fail(why);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (auto why = not_regular(st.st_mode); !why.empty()) return fail(why);
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return too_big();
  out.text.reserve(static_cast<std::size_t>(st.st_size));
  for (;;) {
    // One byte past the limit at most: enough to tell a file that grew.
    const std::size_t room = max_bytes + 1 - out.text.size();
    const std::size_t want = room < piece ? room : piece;
    const std::size_t had = out.text.size();
    out.text.resize(had + want);
    const ssize_t n = pc::retry_eintr([&] { return ::read(fd, out.text.data() + had, want); });
    if (n < 0) return fail(std::strerror(errno));
    out.text.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (out.text.size() > max_bytes) return too_big();
  }
  out.ok = true;
  return out;
}

std::string shown(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0x0F]);
    }
  }
  return out;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024, mib = 1024 * 1024;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + " bytes";
}
