// web_config: --web-config FILE, the web config that exporters read (YAML),
// for TLS and passwords on --listen:
//
//   tls_server_config:
//     cert_file: /etc/tambrixole/tls/server.crt    # or cert: | PEM inline
//     key_file: /etc/tambrixole/tls/server.key     # or key: | PEM inline
//     client_auth_type: RequireAndVerifyClientCert # NoClientCert (default)
//     client_ca_file: /etc/tambrixole/tls/clients.crt
//     min_version: TLS13                           # TLS12 (default)
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000
//   basic_auth_users:
//     prometheus: $2y$10$...                       # bcrypt ($2y$, $2b$, $2a$)
//
//   load_web_config(path)  reads and checks the file and every file it
//                          names; throws ConfigError, one line naming the
//                          file, the line and the fix ("web.yml:4: unknown
//                          key 'cert_fle' in tls_server_config; the keys are
//                          cert_file, key_file, ...")
//   WebConfigWatch         the config as it stands now, looked at again on
//                          check(): when the file or a file it names changed
//                          (inode, size, modification or change time), all
//                          are read again; a new config that cannot be taken
//                          keeps the one in use and says why, once
//
// A key file that others may read (mode & 004) is refused, and so is the
// config itself when it holds the key inline; every file must be a regular
// file of at most 1 MiB (the config at most 64 KiB). The certificate and the
// key must be PEM and belong together, the client CA must parse. Headers the
// program sets itself (Content-Type, Content-Security-Policy, ...) are
// refused. YAML anchors, aliases and tags are refused, so a small file stays
// small. The key's text is never in a message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace monitor {

enum class ClientAuth { none, require_and_verify };
enum class TlsVersion { tls12, tls13 };

struct TlsSettings {
  std::string cert_pem;  // the server's certificate (chain), PEM
  std::string key_pem;   // its private key, PEM
  ClientAuth client_auth = ClientAuth::none;
  std::string client_ca_pem;  // the CA clients' certificates must come from
  TlsVersion min_version = TlsVersion::tls12;
};

struct WebConfig {
  std::optional<TlsSettings> tls;
  std::vector<std::pair<std::string, std::string>> users;    // name, bcrypt hash; file order
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; file order
};

WebConfig load_web_config(const std::string& path);

class WebConfigWatch {
 public:
  explicit WebConfigWatch(std::string path);  // loads; throws ConfigError
  const WebConfig& current() const { return current_; }

  struct Check {
    enum What { same, taken, refused } what = same;
    std::string warning;  // refused: one line, the file and why; the old config stays
  };
  Check check();

  // A file as it was read (or found missing): what check() compares. The
  // change time too, so a chmod or chgrp done on a refusal's advice is seen.
  struct Seen {
    std::string path;
    unsigned long long inode = 0, size = 0;
    long long mtime_ns = 0, ctime_ns = 0;
    bool exists = false;
    bool operator==(const Seen&) const = default;
  };

 private:
  std::vector<Seen> seen_now() const;

  std::string path_;
  WebConfig current_;
  std::vector<Seen> seen_;  // the config and the files it names, as last read
};

}  // namespace monitor
