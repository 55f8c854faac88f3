#include "hints.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Ports named in one message at most; the rest are counted.
constexpr std::size_t ports_named = 4;
// Holders named at most.
constexpr std::size_t holders_named = 3;

std::string port_list(const std::vector<std::string>& ports) {
  std::string text;
  for (std::size_t i = 0; i < ports.size() && i < ports_named; ++i) text += (i > 0 ? ", " : "") + ports[i];
  if (ports.size() > ports_named)
    text += " and " + std::to_string(ports.size() - ports_named) + " more in " + serial_by_id_dir + "/";
  return text;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// PATH's pty number when it is a pty's slave side (/dev/pts/N), or -1.
int pty_index(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0 || fs.f_type != DEVPTS_SUPER_MAGIC) return -1;
  std::error_code ec;
  const std::string name = std::filesystem::canonical(path, ec).filename().string();
  if (ec || name.empty() || name.size() > 9 ||
      !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
    return -1;
  return std::stoi(name);
}

// A pty's master side, opened through /dev/ptmx or a devpts' own ptmx.
bool is_pty_master(const struct stat& st) { return major(st.st_rdev) == 5 && minor(st.st_rdev) == 2; }

// The number of the pty whose master descriptor FD of process PROC is, or -1.
int master_index(const std::filesystem::path& proc, const std::filesystem::path& fd) {
  std::ifstream info(proc / "fdinfo" / fd);
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("tty-index:")) {
      const auto digits = line.find_first_of("0123456789");
      return digits == std::string::npos ? -1 : std::atoi(line.c_str() + digits);
    }
  return -1;
}

}  // namespace

std::string open_failure_text(const OpenFailure& f) {
  using pc::LineFault;
  const std::string how = f.device_option ? "-d PATH" : "-d PATH or TAMBRIXOLE_COM1";
  switch (f.fault) {
    case LineFault::missing:
    case LineFault::not_tty:
      if (f.ports.empty())
        return f.what + "; no serial adapter is plugged in (nothing in " + serial_by_id_dir +
               "/): plug in the instrument's adapter, or name its port with " + how;
      return f.what + "; serial ports plugged in: " + port_list(f.ports) + "; name the instrument's with " + how;
    case LineFault::busy: {
      std::string text = f.what;
      for (std::size_t i = 0; i < f.holders.size() && i < holders_named; ++i)
        text += (i == 0 ? ": " : ", ") + f.holders[i];
      if (f.ports.empty()) return text + "; end that program first, then start again";
      return text + "; end that program, or name another port with -d PATH: " + port_list(f.ports);
    }
    case LineFault::denied:  // says what to do already (the dialout group)
    case LineFault::other: break;
  }
  return f.what;
}

std::string open_failure_text(const pc::LineError& e, const std::string& device, bool device_option,
                              const std::string& ports_dir) {
  OpenFailure f;
  f.what = e.what();
  f.fault = e.fault();
  f.device_option = device_option;
  if (f.fault == pc::LineFault::missing || f.fault == pc::LineFault::not_tty || f.fault == pc::LineFault::busy) {
    for (auto& p : serial_ports(ports_dir))
      if (!same_file(p, device)) f.ports.push_back(std::move(p));
  }
  if (f.fault == pc::LineFault::busy) f.holders = port_holders(device);
  return open_failure_text(f);
}

std::string contact_fix(const Outcome& o) {
  if (o.end != readings::Phase::no_answer || o.unanswered != "?") return {};
  return ": check that the instrument is switched on, its cable plugged in and its line set to 9600 baud "
         "8N1, and that " +
         o.device + " is its port (name another with -d PATH)";
}

std::string bad_command_line(const std::string& error) {
  return error + "\nusage: tambrixole-demo [OPTION]...  (tambrixole-demo --help lists the options)";
}

std::vector<std::string> serial_ports(const std::string& dir) {
  std::vector<std::string> ports;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    ports.push_back(it->path().string());
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> port_holders(const std::string& path) {
  std::vector<std::string> holders;
  struct stat dev {};
  if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return holders;
  // A pty of another devpts instance (a container's) has the same name and
  // device number as one of ours but is another file: a pty is compared as
  // the file the descriptor has open (st_dev, st_ino). Any other device
  // number names one device, whatever node opened it (a container's /dev
  // has nodes of its own for the adapters it is given).
  const int index = pty_index(path);
  auto is_the_port = [&](const struct stat& st) {
    return index >= 0 ? st.st_dev == dev.st_dev && st.st_ino == dev.st_ino : st.st_rdev == dev.st_rdev;
  };
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (std::filesystem::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        pid == self)
      continue;
    bool holds = false, provides = false;
    std::error_code fd_ec;  // a process that is not this user's, or has gone: skipped
    for (std::filesystem::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      // What the descriptor has open, not the name it was opened by.
      struct stat st {};
      if (::stat(fd->path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (is_the_port(st))
        holds = true;
      else if (index >= 0 && is_pty_master(st) && master_index(proc->path(), fd->path().filename()) == index)
        provides = true;
    }
    if (!holds || provides) continue;
    std::ifstream comm(proc->path() / "comm");
    std::string name;
    std::getline(comm, name);
    // A program's name is its own choice: only printable ASCII reaches the message.
    for (char& c : name)
      if (c < 0x20 || c > 0x7E) c = '?';
    holders.push_back((name.empty() ? "?" : name) + " (pid " + pid + ")");
  }
  std::sort(holders.begin(), holders.end());
  return holders;
}

namespace {

// Whether PATH is FOLDER or in it (both absolute, without "." or "..").
bool within(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::string sandbox_refusal(const SandboxRefusal& r) {
  if (r.unit.empty() || (r.err != EROFS && r.err != EACCES && r.err != EPERM)) return "";
  namespace fs = std::filesystem;
  fs::path path(r.path);
  if (path.is_relative()) path = fs::path(r.cwd.empty() ? "/" : r.cwd) / path;
  path = path.lexically_normal();
  const std::string file = path.string();
  for (const auto& w : r.writable)
    if (!w.empty() && within(file, w)) return "";
  // Read-only is the sandbox's (ProtectSystem=strict) outside the writable
  // folders; a denial only under the home folders (ProtectHome=), as
  // elsewhere it is the folder's permissions, which the own text names.
  const bool home = within(file, "/home") || within(file, "/root") || within(file, "/run/user");
  if (r.err != EROFS && !home) return "";
  std::string folder = path.parent_path().string();
  if (folder.empty()) folder = "/";
  const std::string instance = r.unit.substr(0, r.unit.rfind(".service"));
  const std::string lines =
      home ? "[Service], ProtectHome=no and ReadWritePaths=" + folder : "[Service] and ReadWritePaths=" + folder;
  std::string text = r.head + ": " + std::strerror(r.err) + ": the sandbox of " + r.unit +
                     " refused it (the unit writes only to its state folder";
  if (!r.writable.empty()) text += " " + r.writable.front();
  text += "); to allow " + folder + ": systemctl edit " + instance + ", add the lines " + lines +
          ", then systemctl restart " + instance;
  return text;
}

std::string service_unit(const std::string& cgroup_text) {
  // "0::/system.slice/system-tambrixole.slice/tambrixole@a.service", one
  // line a hierarchy; any of them names the unit.
  std::size_t at = 0;
  while (at < cgroup_text.size()) {
    auto end = cgroup_text.find('\n', at);
    if (end == std::string::npos) end = cgroup_text.size();
    const std::string line = cgroup_text.substr(at, end - at);
    at = end + 1;
    const auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string unit = line.substr(slash + 1);
    const std::string prefix = "tambrixole@", suffix = ".service";
    if (unit.size() > prefix.size() + suffix.size() && unit.compare(0, prefix.size(), prefix) == 0 &&
        unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) == 0)
      return unit;
  }
  return "";
}
