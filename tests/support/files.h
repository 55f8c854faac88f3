// Files for tests that run real processes: a fresh folder removed with its
// contents, and reading or writing a whole file.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();  // mkdtemp under the test framework's temporary directory
  // Removes the folder and all in it; the folder's own rights are given
  // back first, for a test that took them away.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }
  // Writes TEXT to NAME in the folder, as it is; returns the file's path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace testing_support
