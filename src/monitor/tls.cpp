/*
 * Supplies GnuTLS with the server's certificate and key, and checks client certificates when they
 * are required. import() turns PEM text into a complete Credentials object or throws, and current_
 * points at the one in use. accepted() must register a session before its handshake, because the
 * callbacks get only the session and look up their Tls in a map shared by all servers, under a
 * mutex. closed() ends that registration and lets go of the credentials the session held.
 */
#include "tls.h"

#include <gnutls/x509.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "server.h"

namespace monitor {

// Owns its GnuTLS handles and so cannot be copied. The destructor also copes with a half-built
// object, as import() leaves behind when it throws.
struct Tls::Credentials {
  std::vector<gnutls_pcert_st> chain;
  gnutls_privkey_t key = nullptr;
  gnutls_x509_trust_list_t clients = nullptr;  // the client CA, when asked for

  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials() {
    for (auto& c : chain) gnutls_pcert_deinit(&c);
    if (key) gnutls_privkey_deinit(key);
    // The 1 frees the certificates in the list too, which import() handed over to it.
    if (clients) gnutls_x509_trust_list_deinit(clients, 1);
  }
};

namespace {

// Which Tls each open session belongs to. The session's own pointer is the
// HTTP library's, so the callbacks find theirs here (a process may hold more
// than one server, each with a thread of its own).
std::mutex sessions_mutex;
std::unordered_map<gnutls_session_t, Tls*> sessions;

Tls* tls_of(gnutls_session_t session) {
  std::lock_guard lock(sessions_mutex);
  const auto it = sessions.find(session);
  return it == sessions.end() ? nullptr : it->second;
}

// Borrows the string's bytes without copying, so the string must outlive the datum. The cast is
// there because the GnuTLS struct has no const pointer.
gnutls_datum_t datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

ConfigError fault(const std::string& what, int e) {
  return ConfigError("web config: " + what + ": " + gnutls_strerror(e));
}

// The certificates of a PEM text, in order; none is an error.
std::vector<gnutls_x509_crt_t> certificates(const std::string& pem, const std::string& what) {
  gnutls_x509_crt_t* list = nullptr;
  unsigned n = 0;
  const gnutls_datum_t d = datum(pem);
  if (const int e = gnutls_x509_crt_list_import2(&list, &n, &d, GNUTLS_X509_FMT_PEM, 0); e < 0)
    throw fault(what, e);
  std::vector<gnutls_x509_crt_t> out(list, list + n);
  // Frees the array alone. The certificates in it pass to the caller, who must deinit each one.
  gnutls_free(list);
  if (out.empty()) throw ConfigError("web config: " + what + ": no certificate in it");
  return out;
}

// Returns the 32 bytes of a SHA-256 key ID, or an empty string on failure, which callers must not
// take for a match.
std::string key_id(gnutls_pubkey_t key) {
  unsigned char id[64];
  std::size_t size = sizeof id;
  if (gnutls_pubkey_get_key_id(key, GNUTLS_KEYID_USE_SHA256, id, &size) < 0) return {};
  return std::string(reinterpret_cast<char*>(id), size);
}

std::shared_ptr<const Tls::Credentials> import(const TlsSettings& s) {
  auto made = std::make_shared<Tls::Credentials>();
  std::vector<gnutls_x509_crt_t> crts = certificates(s.cert_pem, "the server certificate");
  // Frees the parsed certificates on every way out, throws included; the chain keeps its own
  // imported form of them.
  struct Free {
    std::vector<gnutls_x509_crt_t>& crts;
    ~Free() {
      for (auto c : crts) gnutls_x509_crt_deinit(c);
    }
  } free_crts{crts};
  made->chain.resize(crts.size());
  unsigned n = static_cast<unsigned>(crts.size());
  if (const int e = gnutls_pcert_import_x509_list(made->chain.data(), crts.data(), &n, 0); e < 0) {
    // Nothing usable was imported, so the entries are removed before the destructor would deinit
    // them.
    made->chain.clear();
    throw fault("the server certificate", e);
  }
  if (const int e = gnutls_privkey_init(&made->key); e < 0) throw fault("the key", e);
  const gnutls_datum_t key = datum(s.key_pem);
  if (const int e = gnutls_privkey_import_x509_raw(made->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); e < 0)
    throw fault("the key", e);
  // The key must be the certificate's: a mismatched pair would fail every
  // handshake, so it is refused here instead.
  gnutls_pubkey_t of_key = nullptr;
  bool same = false;
  if (gnutls_pubkey_init(&of_key) >= 0) {
    // Two failed key IDs would both be empty and compare equal, hence the last test.
    same = gnutls_pubkey_import_privkey(of_key, made->key, 0, 0) >= 0 &&
           key_id(of_key) == key_id(made->chain.front().pubkey) && !key_id(of_key).empty();
    gnutls_pubkey_deinit(of_key);
  }
  if (!same)
    throw ConfigError("web config: the key does not belong to the server certificate (cert_file, key_file)");
  if (s.client_auth == ClientAuth::require_and_verify) {
    std::vector<gnutls_x509_crt_t> cas = certificates(s.client_ca_pem, "the client CA (client_ca_file)");
    if (const int e = gnutls_x509_trust_list_init(&made->clients, 0); e < 0) {
      // No list owns these certificates yet, so they are freed by hand.
      for (auto c : cas) gnutls_x509_crt_deinit(c);
      throw fault("the client CA", e);
    }
    // The list takes the certificates it adds.
    const int added =
        gnutls_x509_trust_list_add_cas(made->clients, cas.data(), static_cast<unsigned>(cas.size()), 0);
    if (added < static_cast<int>(cas.size())) {
      // Frees only what the list did not take. With 3 certificates and 1 added, indexes 1 and 2
      // are freed here and index 0 goes with the list; a negative result frees all 3.
      for (std::size_t i = added < 0 ? 0 : static_cast<std::size_t>(added); i < cas.size(); ++i)
        gnutls_x509_crt_deinit(cas[i]);
      throw ConfigError("web config: the client CA (client_ca_file): not every certificate could be taken");
    }
  }
  return made;
}

}  // namespace

Tls::Tls(const TlsSettings& settings)
    : require_client_(settings.client_auth == ClientAuth::require_and_verify), current_(import(settings)) {}

void Tls::reload(const TlsSettings& settings) {
  // Whether client certificates are asked for is fixed at start; a CA is
  // kept for the check only while they are.
  TlsSettings s = settings;
  s.client_auth = require_client_ ? ClientAuth::require_and_verify : ClientAuth::none;
  // If import() throws, the assignment never happens and the previous credentials stay in use.
  current_ = import(s);
}

const char* Tls::priorities(TlsVersion version) {
  return version == TlsVersion::tls13 ? "NORMAL:-VERS-ALL:+VERS-TLS1.3"
                                      : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
}

Tls::~Tls() {
  std::lock_guard lock(sessions_mutex);
  // Without this, a later lookup could return a pointer to a destroyed Tls instead of nullptr.
  std::erase_if(sessions, [this](const auto& s) { return s.second == this; });
}

void Tls::accepted(gnutls_session_t session) {
  {
    std::lock_guard lock(sessions_mutex);
    sessions[session] = this;
  }
  if (require_client_) {
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_session_set_verify_function(session, &Tls::verify_peer);
  }
}

void Tls::closed(gnutls_session_t session) {
  // This may release the last reference to credentials that a reload has replaced. An entry left
  // behind would also be picked up by a new session at the same address.
  held_.erase(session);
  std::lock_guard lock(sessions_mutex);
  sessions.erase(session);
}

int Tls::retrieve(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                  gnutls_pcert_st** pcert, unsigned int* pcert_length, gnutls_privkey_t* key) {
  Tls* self = tls_of(session);
  if (!self || !self->current_) return -1;
  // GnuTLS gets raw pointers into the credentials, so the session keeps a shared reference to
  // them. A reload during the handshake then cannot free them.
  auto& held = self->held_[session];
  if (!held) held = self->current_;
  *pcert = const_cast<gnutls_pcert_st*>(held->chain.data());
  *pcert_length = static_cast<unsigned>(held->chain.size());
  *key = held->key;
  return 0;
}

// The client's chain against the CA in use now (so a reloaded CA counts
// from the next handshake on), for a client certificate.
int Tls::verify_peer(gnutls_session_t session) {
  const Tls* self = tls_of(session);
  if (!self || !self->current_ || !self->current_->clients) return -1;
  unsigned n = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &n);
  if (!peers || n == 0) return -1;
  std::vector<gnutls_x509_crt_t> chain;
  // Stays -1, which ends the handshake, unless the whole chain is read and verified.
  int result = -1;
  for (unsigned i = 0; i < n; ++i) {
    gnutls_x509_crt_t c = nullptr;
    if (gnutls_x509_crt_init(&c) < 0) break;
    // Stored before the import, so that the cleanup below also frees a certificate that fails to
    // parse.
    chain.push_back(c);
    if (gnutls_x509_crt_import(c, &peers[i], GNUTLS_X509_FMT_DER) < 0) break;
    // Verification waits for the last certificate: with n = 2, pass 0 only imports and pass 1
    // imports, then checks both together.
    if (i + 1 == n) {
      gnutls_typed_vdata_st purpose{};
      purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
      purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
      unsigned status = 0;
      // A result of 0 or more says only that the check ran; the verdict is in status, where 0
      // means no objection. The purpose demands a certificate valid for TLS clients.
      if (gnutls_x509_trust_list_verify_crt2(self->current_->clients, chain.data(), n, &purpose, 1, 0, &status,
                                             nullptr) >= 0 &&
          status == 0)
        result = 0;
    }
  }
  for (auto c : chain) gnutls_x509_crt_deinit(c);
  return result;
}

}  // namespace monitor
