// The module loader's refusals: each names the path and why, before
// anything is loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files.h"
#include "module.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each case gets a fresh folder with one thing wrong, so the text in the error shows which check
// refused it. The folder's mode is set last, after the module file or FIFO has been made in it.
TEST(Loader, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool file;
    mode_t file_mode;
    const char* why;
    // Opening a FIFO for reading normally blocks until a writer comes, so a loader that simply
    // opened it would hang this test instead of failing it.
    bool fifo = false;  // a FIFO with no writer in place of the file
  };
  const Case cases[] = {
      {"no module", 0755, false, 0, "tambrixole-monitor.so: No such file or directory"},
      {"a folder others may write to", 0777, true, 0644, "the folder is writable by group or others (chmod go-w "},
      {"a folder its group may write to", 0775, true, 0644, "the folder is writable by group or others"},
      {"a file others may write to", 0755, true, 0646, "the file is writable by group or others"},
      {"not a shared object", 0755, true, 0644, "tambrixole-monitor.so: "},
      {"a FIFO: refused, not waited on", 0755, false, 0, "tambrixole-monitor.so: not a regular file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path module = fs::path(dir.path()) / monitor::module_file;
    if (c.file) {
      // The temporary stream closes at the end of this statement, so the text is written out
      // before the load. The mode is then set by chmod, because the umask would affect the one
      // given at creation.
      std::ofstream(module) << "not a shared object\n";
      ::chmod(module.c_str(), c.file_mode);
    }
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0);
    }
    ::chmod(dir.path().c_str(), c.folder_mode);
    std::string error;
    // Starts out true so that the check below proves the loader clears it: a refused module is not
    // a configuration error.
    bool bad_config = true;
    EXPECT_FALSE(monitor::load_monitor(dir.path(), {}, error, bad_config));
    EXPECT_FALSE(bad_config);
    EXPECT_THAT(error, StartsWith("cannot load the HTTP monitor: " + module.string() + ": "));
    EXPECT_THAT(error, HasSubstr(c.why));
  }
  std::string error;
  bool bad_config = false;
  // When the folder itself is missing, the error names the folder and not the module file inside
  // it.
  EXPECT_FALSE(monitor::load_monitor("/nonexistent", {}, error, bad_config));
  EXPECT_THAT(error, HasSubstr(": /nonexistent: No such file or directory"));
}

// A folder owned by someone else than root or the program's owner.
TEST(Loader, RefusesAFolderOfAnotherOwner) {
  // Only a privileged process may give a folder to another uid, so the test is skipped for
  // ordinary users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  testing_support::TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ::chmod(dir.path().c_str(), 0755);
  std::string error;
  bool bad_config = false;
  // The folder is empty and its mode is 0755, so the owner must be checked before the module file
  // is looked for; otherwise the error would be about a missing file.
  EXPECT_FALSE(monitor::load_monitor(dir.path(), {}, error, bad_config));
  EXPECT_THAT(error, HasSubstr("the folder is owned by uid 65534, neither root nor the program's owner"));
}

}  // namespace
