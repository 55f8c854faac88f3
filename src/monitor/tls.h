// tls: the monitor's certificate, key and client CA as GnuTLS holds them,
// handed to each handshake by the HTTP library's certificate callback, so
// that a reloaded pair is served to the next connection without a restart.
//
//   Tls(settings)        imports the PEM of SETTINGS; throws ConfigError
//                        (one line: what is wrong) for a certificate or key
//                        that cannot be read, a key that does not belong to
//                        the certificate, or a client CA with no certificate
//   reload(settings)     the same for the next handshakes; the connections
//                        that took the old pair keep it until they close.
//                        Throws ConfigError and keeps the old one
//   priorities(version)  the GnuTLS priority string for a lowest version
//   accepted(session)    at a connection's accept, before its handshake:
//                        the session noted as this Tls's, and, with client
//                        certificates required, to ask for one and to check
//                        it against the CA in use at the handshake
//   closed(session)      the connection has gone: what it held is let go
//   retrieve             the certificate callback (the library's
//                        MHD_OPTION_HTTPS_CERT_CALLBACK)
//
// Used from the HTTP thread only (the handshakes run there too).
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <map>
#include <memory>
#include <string>

#include "web_config.h"

namespace monitor {

class Tls {
 public:
  explicit Tls(const TlsSettings& settings);
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  void reload(const TlsSettings& settings);
  static const char* priorities(TlsVersion version);
  void accepted(gnutls_session_t session);
  void closed(gnutls_session_t session);
  std::size_t held() const { return held_.size(); }

  static int retrieve(gnutls_session_t session, const gnutls_datum_t* req_ca_rdn, int nreqs,
                      const gnutls_pk_algorithm_t* pk_algos, int pk_algos_length, gnutls_pcert_st** pcert,
                      unsigned int* pcert_length, gnutls_privkey_t* key);

  struct Credentials;

 private:
  static int verify_peer(gnutls_session_t session);

  bool require_client_ = false;
  std::shared_ptr<const Credentials> current_;
  // The pair each open connection was given: kept while it may use it.
  std::map<gnutls_session_t, std::shared_ptr<const Credentials>> held_;
};

}  // namespace monitor
