// An existing record file's contents, opened for appending as --record
// opens it: the header check and the torn last line cut back, on a real
// file in a temporary folder.
//
// Oracles (line_file.h):
// - an empty file gets the header;
// - a file whose first line is the header is kept up to its last line end,
//   the rest cut and counted, and rows go on from there;
// - a file that is only a beginning of the header gets the whole header,
//   its bytes counted as cut;
// - anything else is refused with OpenError, and the file is left as it was.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "csv.h"
#include "line_file.h"
#include "recorder.h"
#include "temp_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = temp_folder("record_file_fuzz") + "/run.csv";
  const std::string_view content = as_text(data, size);
  const std::string header = std::string(record::csv_header) + "\n";
  write_file(path, content);

  // What the file must become, or "refused".
  bool refused = false;
  std::string want;
  std::uint64_t want_cut = 0;
  if (content.empty()) {
    want = header;
  } else if (content.substr(0, header.size()) == header) {
    want = std::string(content.substr(0, content.rfind('\n') + 1));
    want_cut = content.size() - want.size();
  } else if (content.size() < header.size() && header.compare(0, content.size(), content) == 0) {
    want = header;
    want_cut = content.size();
  } else {
    refused = true;
    want = std::string(content);
  }

  try {
    const linefile::OpenedFile f = linefile::open_line_file(path, record::csv_kind());
    ::close(f.fd);
    if (refused) fuzz_finding("a file that is not a recording was taken", content);
    if (f.created) fuzz_finding("an existing file counted as created");
    if (f.bytes_cut != want_cut)
      fuzz_finding("another number of bytes cut", std::to_string(f.bytes_cut), std::to_string(want_cut));
    if (f.end != want.size())
      fuzz_finding("rows would go elsewhere than the file's end", std::to_string(f.end),
                   std::to_string(want.size()));
  } catch (const linefile::OpenError& e) {
    if (!refused) fuzz_finding("a recording was refused", e.what());
    if (std::string_view(e.what()).find('\n') != std::string_view::npos)
      fuzz_finding("the refusal is more than one line", e.what());
  }
  const std::string after = read_file(path);
  if (after != want)
    fuzz_finding(refused ? "a refused file was changed" : "the file was not cut back as it should", after, want);
  ::unlink(path.c_str());
  return 0;
}
