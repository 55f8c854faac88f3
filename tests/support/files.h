// Files for tests that run real processes: a fresh directory removed with its
// contents, and reading a whole file.
#pragma once

#include <string>

namespace testing_support {

class temp_dir {
 public:
  temp_dir();  // mkdtemp under the test framework's temporary directory
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace testing_support
