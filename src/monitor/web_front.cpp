#include "web_front.h"

#include <unistd.h>

#include "server.h"

namespace monitor {

namespace {

gnutls_session_t session_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  return info ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
}

// What of the TLS settings a running server keeps as it started: the
// library's priorities and the client-certificate request are set once.
std::string fixed_changes(const std::optional<TlsSettings>& was, const std::optional<TlsSettings>& now) {
  if (was.has_value() != now.has_value())
    return now ? "TLS on (tls_server_config)" : "TLS off (tls_server_config)";
  if (!was) return {};
  std::string what;
  auto add = [&](const char* key) { what += what.empty() ? key : std::string(", ") + key; };
  if (was->client_auth != now->client_auth) add("client_auth_type");
  if (was->min_version != now->min_version) add("min_version");
  return what;
}

}  // namespace

WebFront::WebFront(const std::string& path, Say say)
    : say_(say), watch_(path), access_(watch_.current().users), headers_(watch_.current().headers) {
  if (const auto& tls = watch_.current().tls) {
    started_tls_ = *tls;
    tls_ = std::make_unique<Tls>(*tls);
    options_.push_back({MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Tls::retrieve)});
    options_.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(Tls::priorities(tls->min_version))});
  }
  options_.push_back({MHD_OPTION_END, 0, nullptr});
}

void WebFront::say(const std::string& text) const {
  if (say_) {
    say_(text);
    return;
  }
  const std::string line = "warning: " + text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void WebFront::accepted(MHD_Connection* c) {
  if (!tls_) return;
  if (gnutls_session_t s = session_of(c)) tls_->accepted(s);
}

void WebFront::closed(MHD_Connection* c) {
  if (!tls_) return;
  if (gnutls_session_t s = session_of(c)) tls_->closed(s);
}

bool WebFront::check(std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  if (now < next_check_) return false;
  next_check_ = now + 1s;
  const WebConfigWatch::Check seen = watch_.check();
  if (seen.what == WebConfigWatch::Check::refused) {
    say(seen.warning);
    return false;
  }
  if (seen.what == WebConfigWatch::Check::same) return false;
  const WebConfig& config = watch_.current();
  const std::optional<TlsSettings> started = tls_ ? std::optional<TlsSettings>(started_tls_) : std::nullopt;
  const std::string fixed = fixed_changes(started, config.tls);
  if (!fixed.empty() && fixed != deferred_)
    say("web config: " + fixed + " takes effect at the next start; the server goes on as it started");
  deferred_ = fixed;
  if (tls_ && config.tls) {
    try {
      tls_->reload(*config.tls);
    } catch (const ConfigError& e) {
      say(std::string(e.what()) + "; the certificate in use stays");
    }
  }
  // Users taken away all at once may be a file caught half-written: the
  // server never opens on a reload, only at a start.
  if (access_.on() && config.users.empty()) {
    if (!kept_users_)
      say("web config: basic_auth_users is gone; the passwords in use stay, and a server without them takes "
          "effect at the next start");
    kept_users_ = true;
  } else {
    kept_users_ = false;
    access_.set_users(config.users);
  }
  const bool headers_changed = headers_ != config.headers;
  headers_ = config.headers;
  return headers_changed;
}

std::string WebFront::exposure(const WebFront* front, bool loopback, const std::string& where) {
  if (loopback) return {};
  const bool encrypted = front && front->tls();
  const bool authenticated =
      front && (front->access_.on() || front->started_tls_.client_auth == ClientAuth::require_and_verify);
  if (encrypted && authenticated) return {};
  const std::string start = "--listen " + where + " is beyond loopback: ";
  if (!encrypted && !authenticated)
    return start +
           "the readings are served unencrypted and unauthenticated to the network; give --web-config FILE "
           "with tls_server_config and basic_auth_users";
  if (!encrypted)
    return start +
           "the readings and the passwords cross the network unencrypted; add tls_server_config to the "
           "--web-config file";
  return start +
         "the readings are served to anyone on the network who reaches it (no password); add "
         "basic_auth_users to the --web-config file";
}

}  // namespace monitor
