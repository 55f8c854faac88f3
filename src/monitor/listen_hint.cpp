/*
 * Puts the errno of a failed listen into words. For a port in use it joins two views in /proc: the
 * socket tables give the inodes listening on the port, and the descriptor links of each process
 * show who holds one of them. What cannot be read is passed over, so the text may name no program.
 */
#include "listen_hint.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace monitor {

namespace {

// Holders named at most.
constexpr std::size_t holders_named = 3;
constexpr const char* let_system_choose = "(:0 lets the system choose one)";

// The inodes of the sockets listening on PORT in a /proc/net/tcp table.
void listening_inodes(const char* table, int port, std::set<std::string>& inodes) {
  // A table that cannot be opened makes the reads fail and adds nothing.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
    // The port is the hexadecimal part after the last colon: "0100007F:1F90" is port 8080. The
    // inode is stored in the form a descriptor's link has, "socket:[12345]", so the two compare as
    // plain text.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
  }
}

}  // namespace

std::vector<std::string> listening_holders(int port) {
  std::set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  std::vector<std::string> holders;
  if (inodes.empty()) return holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    // Only the all-digit entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fd_dir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's: not ours to look at
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      char target[64];
      // readlink writes no NUL, so the text is built from N; "." and ".." are no links and fail
      // here.
      const ssize_t n = ::readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      if (inodes.count(std::string(target, static_cast<std::size_t>(n))) > 0) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    // The name is empty when the process ended in the meantime; "?" then stands in for it.
    holders.push_back((name.empty() ? std::string("?") : name) + " (pid " + pid + ")");
  }
  ::closedir(proc);
  return holders;
}

std::string listen_failure_text(int err, int port) {
  if (err == EADDRINUSE) {
    std::string text = "address already in use";
    const auto holders = listening_holders(port);
    for (std::size_t i = 0; i < holders.size() && i < holders_named; ++i)
      text += (i == 0 ? " by " : ", ") + holders[i];
    return text + (holders.empty() ? "; choose another port " : "; end that program, or choose another port ") +
           let_system_choose;
  }
  if ((err == EACCES || err == EPERM) && port > 0 && port < 1024)
    return "permission denied: ports under 1024 are for the system; choose a port of 1024 or more " +
           std::string(let_system_choose);
  return std::strerror(err);
}

}  // namespace monitor
