// The web config (--web-config FILE) as load_web_config reads it: any bytes
// as the file, on a real file of mode 0600.
//
// Oracles:
// - never a crash, a throw other than ConfigError, or memory past
//   libFuzzer's limit (anchors and aliases, deep nesting);
// - a refusal is one line naming the file first ("FILE: " or "FILE:LINE: ");
// - a file taken gives users with a name and a bcrypt hash, and headers
//   with a name; read again, it gives the same.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "server.h"
#include "temp_files.h"
#include "web_config.h"

namespace {

std::string path() {
  static const std::string p = temp_folder("web_config_fuzz") + "/web.yml";
  return p;
}

bool same(const monitor::WebConfig& a, const monitor::WebConfig& b) {
  if (a.users != b.users || a.headers != b.headers || a.tls.has_value() != b.tls.has_value()) return false;
  return !a.tls || (a.tls->cert_pem == b.tls->cert_pem && a.tls->key_pem == b.tls->key_pem &&
                    a.tls->client_auth == b.tls->client_auth && a.tls->client_ca_pem == b.tls->client_ca_pem &&
                    a.tls->min_version == b.tls->min_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file(path(), as_text(data, size));
  ::chmod(path().c_str(), 0600);
  struct Removed {
    ~Removed() { ::unlink(path().c_str()); }  // the folder goes at exit once empty
  } removed;
  monitor::WebConfig config;
  try {
    config = monitor::load_web_config(path());
  } catch (const monitor::ConfigError& e) {
    const std::string_view what = e.what();
    if (what.find('\n') != std::string_view::npos || what.find('\r') != std::string_view::npos)
      fuzz_finding("a refusal of more than one line", what);
    if (!what.starts_with(path() + ":")) fuzz_finding("a refusal that does not name the file first", what);
    return 0;
  }
  for (const auto& [name, hash] : config.users)
    if (name.empty() || !hash.starts_with("$2"))
      fuzz_finding("a user without a name or a bcrypt hash", name, hash);
  for (const auto& [name, value] : config.headers)
    if (name.empty()) fuzz_finding("a header without a name", value);
  if (!same(config, monitor::load_web_config(path()))) fuzz_finding("the same file read twice gives two configs");
  return 0;
}
