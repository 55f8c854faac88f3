// --link PATH: a symlink PATH -> the pty slave for as long as the simulator
// runs. An existing symlink at PATH is replaced; any other file there is
// refused. retarget() points it at a new slave in one step (a new link
// renamed over the old), so a host opening PATH meanwhile finds one or the
// other. On the way out the link is removed if it still points to the slave.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class link_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class slave_link {
 public:
  slave_link(std::string path, std::string target);  // throws link_error
  ~slave_link();
  slave_link(const slave_link&) = delete;
  slave_link& operator=(const slave_link&) = delete;
  void retarget(const std::string& target);  // throws link_error

 private:
  std::string path_;
  std::string target_;
};

}  // namespace sim
