// A program built without the HTTP monitor (-DTAMBRIXOLE_MONITOR=OFF):
// --listen is a bad command line that says why, before anything is opened
// or sent; the rest of the suite runs as with the monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_run.h"
#include "process.h"

namespace systest {
namespace {

TEST(NoMonitor, ListenSaysTheProgramWasBuiltWithoutIt) {
  const auto r = run_command({TAMBRIXOLE_DEMO_BINARY, "--listen", "127.0.0.1:0", "-d", "/nonexistent"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tambrixole-demo: --listen: this program was built without the HTTP monitor; "
            "build it with -DTAMBRIXOLE_MONITOR=ON to use --listen\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace systest
