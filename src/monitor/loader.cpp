// The program's side of the module: loaded from one folder, fixed when the
// program was built (the build tree's for the program in the build tree, the
// install tree's for the installed one), never from beside the executable,
// through a search path or the environment. The folder and the file must
// belong to root or to the program's owner and be writable by nobody else;
// the file is opened once, checked, and loaded through that descriptor, so
// what is loaded is what was checked.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module.h"

namespace monitor {

namespace {

// Why ST (of WHAT, at PATH) may not be trusted, or empty.
std::string untrusted(const struct stat& st, const char* what, const std::string& path, uid_t program_owner) {
  if (st.st_uid != 0 && st.st_uid != program_owner)
    return what + (" is owned by uid " + std::to_string(st.st_uid)) +
           ", neither root nor the program's owner (chown root " + path + ")";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return std::string(what) + " is writable by group or others (chmod go-w " + path + ")";
  return {};
}

}  // namespace

std::unique_ptr<Monitor> load_monitor(const std::string& dir, const StartOptions& options, std::string& error,
                                      bool& bad_config) {
  bad_config = false;
  const std::string path = dir + "/" + module_file;
  auto fail = [&](const std::string& why) {
    error = "cannot load the HTTP monitor: " + path + ": " + why;
    return nullptr;
  };
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0)
    return fail(std::string("the program's owner: ") + std::strerror(errno));

  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return fail(dir + ": " + std::strerror(errno));
  if (!S_ISDIR(folder.st_mode)) return fail(dir + " is not a folder");
  if (auto why = untrusted(folder, "the folder", dir, exe.st_uid); !why.empty()) return fail(why);

  // O_NONBLOCK: a FIFO or a device put there is refused, never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (auto why = untrusted(file, "the file", path, exe.st_uid); !why.empty()) {
    ::close(fd);
    return fail(why);
  }
  void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle) return fail(::dlerror());
  // Never closed: its thread may still run while the process exits.
  const auto start = reinterpret_cast<StartFn>(::dlsym(handle, monitor_entry));
  if (!start) return fail(::dlerror());
  std::unique_ptr<Monitor> started(start(&options, &error, &bad_config));
  return started;
}

}  // namespace monitor
