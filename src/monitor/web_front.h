// web_front: what --web-config puts in front of the server: TLS, the
// passwords on every path and the headers of every answer, read again while
// the server runs (the server's hooks call these, from its one thread).
//
//   WebFront(path, say)  loads the web config (throws ConfigError: exit 2)
//                        and makes its TLS credentials and its Gate; SAY
//                        takes the warnings of later reloads
//   tls()                whether the server speaks TLS (fixed at start)
//   daemon_flags()       MHD_USE_TLS under TLS
//   options()            the library's options for it: the certificate
//                        callback and the priorities (MHD_OPTION_ARRAY)
//   access()             the password check (every path), nullptr never
//   headers()            the config's headers, for every answer
//   accepted(c)/closed(c)  a connection's start and end, for its TLS session
//   check(now)           about once a second: the web config looked at
//                        again; a changed one is taken (certificate, key,
//                        client CA for the next connections, users, headers)
//                        and the warning said of what cannot change live
//                        (TLS on or off, client_auth_type, min_version:
//                        "... takes effect at the next start") or why a
//                        changed file was refused (the old config stays).
//                        True when the headers changed (answers kept made
//                        are to be made again)
//   exposure(loopback, where)  the start's warning for a server beyond
//                        loopback that is not both encrypted and
//                        authenticated, empty otherwise; WebFront may be
//                        nullptr (no web config)
//   scheme()             "https" or "http"
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access.h"
#include "tls.h"
#include "web_config.h"

namespace monitor {

class WebFront {
 public:
  using Say = void (*)(const std::string& warning);
  WebFront(const std::string& path, Say say);

  bool tls() const { return tls_ != nullptr; }
  unsigned daemon_flags() const { return tls_ ? MHD_USE_TLS : 0; }
  MHD_OptionItem* options() { return options_.data(); }
  Access& access() { return access_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  void accepted(MHD_Connection* c);
  void closed(MHD_Connection* c);
  bool check(std::chrono::steady_clock::time_point now);

  static std::string exposure(const WebFront* front, bool loopback, const std::string& where);
  static const char* scheme(const WebFront* front) { return front && front->tls() ? "https" : "http"; }

 private:
  void say(const std::string& text) const;

  Say say_;
  WebConfigWatch watch_;
  TlsSettings started_tls_;  // what cannot change live, as at start
  std::unique_ptr<Tls> tls_;
  Access access_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<MHD_OptionItem> options_;
  std::chrono::steady_clock::time_point next_check_;
  std::string deferred_;     // the last "at the next start" warning, said once
  bool kept_users_ = false;  // a reload without users refused, said once
};

}  // namespace monitor
