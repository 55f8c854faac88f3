/*
 * Keeps a symlink in step with the current target: the constructor creates it, retarget() swaps
 * it, and the destructor compares it with target_ before removing it.
 */
#include "slave_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {

SlaveLink::SlaveLink(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling one is found and replaced too.
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode))
      throw LinkError("--link: '" + path_ + "' exists and is not a symlink; not replacing it");
    ::unlink(path_.c_str());
  }
  if (::symlink(target_.c_str(), path_.c_str()) != 0)
    throw LinkError("--link: cannot create '" + path_ + "': " + std::strerror(errno));
}

void SlaveLink::retarget(const std::string& target) {
  // In the same folder as path_, because rename() cannot cross file systems.
  const std::string fresh = path_ + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(fresh.c_str());
    throw LinkError("--link: cannot point '" + path_ + "' at the new port: " + std::strerror(err));
  }
  // Set only after the rename: had that failed, the destructor must still recognise the old link.
  target_ = target;
}

SlaveLink::~SlaveLink() {
  char buf[4096];
  const auto n = ::readlink(path_.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target_) ::unlink(path_.c_str());
}

}  // namespace sim
