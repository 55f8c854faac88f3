// Text from a file a user names: regular files only, never more than the
// limit read; and that text as a message shows it.
#include "text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

namespace {

TEST(TextFile, ARegularFileUpToTheLimit) {
  testing_support::TempDir dir;
  const std::string bytes("a\0\xff\r\n", 5);
  const std::string big(200 * 1024 + 7, 'x');  // more than one piece
  const struct {
    std::string path;
    std::size_t limit;
    bool ok;
    std::string error;  // or the text read
  } cases[] = {
      {dir.write("empty", ""), 10, true, ""},
      {dir.write("bytes", bytes), 5, true, bytes},
      {dir.write("big", big), big.size(), true, big},
      {dir.write("one over", bytes), 4, false, "over 4 bytes"},
      {dir.write("far over", big), 64 * 1024, false, "over 64 KiB"},
      // A regular file whose size says 0: the limit holds while reading.
      {"/proc/self/maps", 16, false, "over 16 bytes"},
      {dir.file("missing"), 10, false, "No such file or directory"},
      {dir.path(), 10, false, "Is a directory"},
      {"/dev/zero", 1 << 20, false, "a device, not a regular file"},
  };
  for (const auto& c : cases) {
    const TextFile f = read_text_file(c.path, c.limit);
    EXPECT_EQ(f.ok, c.ok) << c.path;
    EXPECT_EQ(c.ok ? f.text : f.error, c.error) << c.path;
    EXPECT_EQ(f.too_big, !c.ok && c.error.starts_with("over")) << c.path;
    if (!c.ok) {
      EXPECT_TRUE(f.text.empty()) << c.path;
    }
  }
}

// A FIFO with no writer would block a plain open or read for ever.
TEST(TextFile, AFifoIsRefusedNotWaitedOn) {
  testing_support::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const TextFile f = read_text_file(fifo, 1024);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "a FIFO, not a regular file");
}

TEST(TextFile, ShownEscapesAllButPrintableAscii) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain text: ok ~", "plain text: ok ~"},     {"\x1b[2J\x1b]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},          {"\r\n\t\x7f", "\\x0D\\x0A\\x09\\x7F"},
      {"\xc3\xa9\x9b\xff", "\\xC3\\xA9\\x9B\\xFF"}, {"C:\\x1B", "C:\\\\x1B"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.bytes), c.shown);
  EXPECT_EQ(size_text(64 * 1024), "64 KiB");
  EXPECT_EQ(size_text(128u << 20), "128 MiB");
  EXPECT_EQ(size_text(1000), "1000 bytes");
}

}  // namespace
