// --link PATH: a symlink PATH -> the pty slave for as long as the simulator
// runs. An existing symlink at PATH is replaced; any other file there is
// refused. retarget() points it at a new slave in one step (a new link
// renamed over the old), so a host opening PATH meanwhile finds one or the
// other. On the way out the link is removed if it still points to the slave.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SlaveLink {
 public:
  SlaveLink(std::string path, std::string target);  // throws LinkError
  ~SlaveLink();
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;
  void retarget(const std::string& target);  // throws LinkError

 private:
  std::string path_;
  std::string target_;
};

}  // namespace sim
