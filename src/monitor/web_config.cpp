#include "web_config.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "server.h"

namespace monitor {

namespace {

// GnuTLS's text for an error, without its closing full stop, to go inside
// a message.
std::string tls_error(int rc) {
  std::string text = gnutls_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

constexpr std::size_t config_bytes = 64 * 1024;
constexpr std::size_t file_bytes = 1024 * 1024;
// Nesting and nodes a config may have: the real one is three deep and a
// few dozen nodes; these only bound what a hostile file can make us hold.
constexpr int depth_max = 16;
constexpr std::size_t nodes_max = 4096;
// The group the service runs as (debian/tambrixole-demo.sysusers).
constexpr const char* service_group = "tambrixole";

using Seen = WebConfigWatch::Seen;

// Text from the file, fit for a one-line message: control bytes escaped,
// long text cut.
std::string shown(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text.substr(0, 64)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  if (text.size() > 64) out += "...";
  return out;
}

bool has_control(std::string_view text, bool tab_ok) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(tab_ok && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

// One node of the file: a scalar, or a map (items: key, value, key, ...),
// or a list.
struct Node {
  enum Kind { scalar, map, list } kind = scalar;
  std::string text;
  bool null = false;  // an empty plain scalar, ~ or null
  int line = 0;
  std::vector<Node> items;
};

// Reads the config's YAML into Nodes with libyaml's event parser, which
// keeps nothing but the event at hand. Anchors, aliases and tags are refused
// at the first sight of them.
class Reader {
 public:
  Reader(const std::string& file, const std::string& text) : file_(file) {
    if (!yaml_parser_initialize(&parser_)) throw ConfigError(file_ + ": the YAML reader could not start");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The document's top node; a null scalar for an empty file.
  Node document() {
    next(YAML_STREAM_START_EVENT);
    Node top;
    top.null = true;
    top.line = 1;
    const yaml_event_type_t first = next_type();
    if (first == YAML_STREAM_END_EVENT) return top;
    if (first != YAML_DOCUMENT_START_EVENT) fail(line_, "unexpected YAML here; write the keys as 'name: value'");
    top = node(0);
    next(YAML_DOCUMENT_END_EVENT);
    if (next_type() != YAML_STREAM_END_EVENT)
      fail(line_, "a second document (---); the web config is one document, drop what follows");
    return top;
  }

 private:
  struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
  };

  [[noreturn]] void fail(int line, const std::string& what) const {
    throw ConfigError(file_ + ":" + std::to_string(line) + ": " + what);
  }

  // The next event's type, with what node() needs of it kept.
  yaml_event_type_t next_type() {
    Event ev;
    if (!yaml_parser_parse(&parser_, &ev.e)) {
      const int line = static_cast<int>(parser_.problem_mark.line) + 1;
      fail(line, std::string("not YAML: ") + (parser_.problem ? parser_.problem : "cannot be read") +
                     (parser_.context ? std::string(" ") + parser_.context : "") +
                     "; write the keys as 'name: value', indented with spaces");
    }
    line_ = static_cast<int>(ev.e.start_mark.line) + 1;
    const yaml_char_t* anchor = nullptr;
    const yaml_char_t* tag = nullptr;
    switch (ev.e.type) {
      case YAML_ALIAS_EVENT:
        fail(line_, "an alias (*name); write the value out in full: aliases and anchors are not taken");
      case YAML_SCALAR_EVENT:
        anchor = ev.e.data.scalar.anchor;
        tag = ev.e.data.scalar.tag;
        text_.assign(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
        plain_ = ev.e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        break;
      case YAML_MAPPING_START_EVENT:
        anchor = ev.e.data.mapping_start.anchor;
        tag = ev.e.data.mapping_start.tag;
        break;
      case YAML_SEQUENCE_START_EVENT:
        anchor = ev.e.data.sequence_start.anchor;
        tag = ev.e.data.sequence_start.tag;
        break;
      default: break;
    }
    if (anchor) fail(line_, "an anchor (&name); write the value out in full: aliases and anchors are not taken");
    if (tag) fail(line_, "a tag (!...); drop it: a value here is plain text, a map or a list");
    return ev.e.type;
  }

  void next(yaml_event_type_t type) {
    const yaml_event_type_t got = next_type();
    if (got != type) fail(line_, "unexpected YAML here; write the keys as 'name: value'");
  }

  // The node whose first event is to come.
  Node node(int depth) { return node_from(next_type(), depth); }

  Node node_from(yaml_event_type_t type, int depth) {
    if (++nodes_ > nodes_max) fail(line_, "too many values; the web config needs a few dozen");
    Node n;
    n.line = line_;
    switch (type) {
      case YAML_SCALAR_EVENT:
        n.text = std::move(text_);
        n.null = plain_ &&
                 (n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL");
        return n;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        if (depth >= depth_max) fail(line_, "nested too deep; the web config is three levels deep");
        n.kind = type == YAML_MAPPING_START_EVENT ? Node::map : Node::list;
        const yaml_event_type_t end =
            type == YAML_MAPPING_START_EVENT ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
        for (yaml_event_type_t t = next_type(); t != end; t = next_type())
          n.items.push_back(node_from(t, depth + 1));
        return n;
      }
      default: fail(line_, "unexpected YAML here; write the keys as 'name: value'");
    }
  }

  std::string file_;
  yaml_parser_t parser_{};
  int line_ = 1;
  std::string text_;
  bool plain_ = false;
  std::size_t nodes_ = 0;
};

// A file's text and what fstat said of it.
struct Read {
  std::string text;
  struct stat st {};
};

Seen seen_of(const std::string& path, const struct stat* st) {
  Seen s;
  s.path = path;
  if (st) {
    s.exists = true;
    s.inode = st->st_ino;
    s.size = static_cast<unsigned long long>(st->st_size);
    s.mtime_ns = static_cast<long long>(st->st_mtim.tv_sec) * 1000000000LL + st->st_mtim.tv_nsec;
    s.ctime_ns = static_cast<long long>(st->st_ctim.tv_sec) * 1000000000LL + st->st_ctim.tv_nsec;
  }
  return s;
}

std::string size_text(std::size_t bytes) {
  return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                    : std::to_string(bytes / 1024) + " KiB";
}

// A file the config names (or the config), read whole: a regular file of at
// most `limit` bytes, opened without blocking, so a FIFO put in its place
// cannot hold the reader. What it found goes into `seen`, read or not: the
// watch looks at it again. On a fault returns false and the reason ("is a
// FIFO, not a regular file") in `why`.
bool read_whole(const std::string& path, std::size_t limit, std::vector<Seen>& seen, Read& out, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
    seen.push_back(seen_of(path, nullptr));
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &out.st) != 0) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
    seen.push_back(seen_of(path, nullptr));
    return false;
  }
  seen.push_back(seen_of(path, &out.st));
  if (!S_ISREG(out.st.st_mode)) {
    why = S_ISDIR(out.st.st_mode)    ? "is a folder, not a regular file"
          : S_ISFIFO(out.st.st_mode) ? "is a FIFO, not a regular file"
                                     : "is not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(out.st.st_size) > limit) {
    why = "is over " + size_text(limit);
    return false;
  }
  out.text.resize(limit + 1);
  std::size_t got = 0;
  while (got < out.text.size()) {
    const ssize_t n = ::read(fd, out.text.data() + got, out.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read (") + std::strerror(errno) + ")";
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    why = "is over " + size_text(limit);
    return false;
  }
  out.text.resize(got);
  return true;
}

// A key of a map and its value.
struct Entry {
  const Node* key;
  const Node* value;
};

class Loader {
 public:
  Loader(std::string path, std::vector<Seen>& seen) : path_(std::move(path)), seen_(seen) {
    const std::size_t slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  }

  WebConfig load() {
    Read config;
    std::string why;
    if (!read_whole(path_, config_bytes, seen_, config, why))
      throw ConfigError(path_ + ": the web config " + why + "; give the path of the web config (YAML)");
    config_mode_ = config.st.st_mode;
    if (config_mode_ & S_IWOTH) throw ConfigError(path_ + ": the web config " + others_may_change());
    const Node top = Reader(path_, config.text).document();
    WebConfig out;
    for (const Entry& e :
         entries(top, "the web config", {"tls_server_config", "http_server_config", "basic_auth_users"})) {
      if (e.key->text == "tls_server_config") {
        out.tls = tls(*e.key, *e.value);
      } else if (e.key->text == "http_server_config") {
        out.headers = http(*e.value);
      } else {
        out.users = users(*e.value);
      }
    }
    return out;
  }

 private:
  [[noreturn]] void fail(int line, const std::string& what) const {
    throw ConfigError(path_ + ":" + std::to_string(line) + ": " + what);
  }

  // The keys of a map (a null: none), checked: every key plain text, none
  // twice (with `any_case`: in any case), each one of `allowed` when that is
  // given.
  std::vector<Entry> entries(const Node& map, const std::string& where, std::vector<std::string_view> allowed,
                             bool any_case = false) const {
    std::vector<Entry> out;
    if (map.null) return out;
    if (map.kind != Node::map) fail(map.line, where + " must be a map of 'name: value' lines, not " + kind(map));
    for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
      const Node& key = map.items[i];
      if (key.kind != Node::scalar) fail(key.line, "a key in " + where + " is " + kind(key) + "; a key is a name");
      if (!allowed.empty()) {
        bool known = false;
        for (const auto a : allowed) known = known || key.text == a;
        if (!known) {
          std::string list;
          for (const auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
          fail(key.line, "unknown key '" + shown(key.text) + "' in " + where + "; the keys are " + list);
        }
      }
      for (const Entry& before : out) {
        const bool same = any_case ? strcasecmp(before.key->text.c_str(), key.text.c_str()) == 0 &&
                                         before.key->text.size() == key.text.size()
                                   : before.key->text == key.text;
        if (same)
          fail(key.line, "'" + shown(key.text) + "' given twice in " + where + " (also on line " +
                             std::to_string(before.key->line) + "); keep one");
      }
      out.push_back({&key, &map.items[i + 1]});
    }
    return out;
  }

  static std::string kind(const Node& n) {
    return n.kind == Node::map ? "a map" : n.kind == Node::list ? "a list" : "'" + shown(n.text) + "'";
  }

  // A value that must be text.
  const std::string& text(const Entry& e) const {
    if (e.value->kind != Node::scalar)
      fail(e.value->line, shown(e.key->text) + " is " + kind(*e.value) + "; it takes one value");
    return e.value->text;
  }

  std::string resolved(const std::string& name) const { return name[0] == '/' ? name : dir_ + "/" + name; }

  // The file a `..._file` key names, read.
  std::string named_file(const Entry& e, bool secret) {
    const std::string& name = text(e);
    if (e.value->null || name.empty()) fail(e.key->line, e.key->text + " is empty; give a file name");
    const std::string path = resolved(name);
    Read r;
    std::string why;
    if (!read_whole(path, file_bytes, seen_, r, why))
      fail(e.value->line, e.key->text + " " + shown(path) + " " + why +
                              "; give a regular, readable file of at most 1 MiB (a relative name is taken from "
                              "the web config's folder)");
    if (secret && (r.st.st_mode & S_IROTH)) fail(e.value->line, others_may_read(e.key->text + " " + shown(path)));
    if (r.st.st_mode & S_IWOTH) fail(e.value->line, e.key->text + " " + shown(path) + " " + others_may_change());
    return std::move(r.text);
  }

  static std::string others_may_read(const std::string& what) {
    return what + " may be read by every user (mode o+r); chmod 640 it and chgrp " + std::string(service_group) +
           " it (the service's group)";
  }

  // A file every user may write is one anyone can put a certificate or a
  // user of their own into.
  static std::string others_may_change() { return "may be changed by every user (mode o+w); chmod o-w it"; }

  TlsSettings tls(const Node& section_key, const Node& section) {
    const std::string where = "tls_server_config";
    const Entry *cert_file = nullptr, *cert = nullptr, *key_file = nullptr, *key = nullptr, *auth = nullptr,
                *ca_file = nullptr, *version = nullptr;
    const std::vector<Entry> all =
        entries(section, where,
                {"cert_file", "key_file", "cert", "key", "client_auth_type", "client_ca_file", "min_version"});
    for (const Entry& e : all) {
      const std::string& k = e.key->text;
      if (e.value->null) continue;  // given empty: as not given
      if (k == "cert_file") {
        cert_file = &e;
      } else if (k == "cert") {
        cert = &e;
      } else if (k == "key_file") {
        key_file = &e;
      } else if (k == "key") {
        key = &e;
      } else if (k == "client_auth_type") {
        auth = &e;
      } else if (k == "client_ca_file") {
        ca_file = &e;
      } else {
        version = &e;
      }
    }
    if (cert_file && cert)
      fail(cert->key->line, "cert_file and cert both given (cert_file on line " +
                                std::to_string(cert_file->key->line) + "); keep one");
    if (key_file && key)
      fail(key->key->line,
           "key_file and key both given (key_file on line " + std::to_string(key_file->key->line) + "); keep one");
    if (!cert_file && !cert)
      fail(section_key.line, "tls_server_config without a certificate; add cert_file (or cert, the PEM inline)");
    if (!key_file && !key)
      fail(section_key.line, "tls_server_config without a key; add key_file (or key, the PEM inline)");

    TlsSettings out;
    if (auth) {
      const std::string& a = text(*auth);
      if (a == "RequireAndVerifyClientCert") {
        out.client_auth = ClientAuth::require_and_verify;
      } else if (a != "NoClientCert") {
        const bool known =
            a == "RequestClientCert" || a == "RequireAnyClientCert" || a == "VerifyClientCertIfGiven";
        fail(auth->value->line, "client_auth_type " + shown(a) + (known ? " is not supported" : " is unknown") +
                                    "; use NoClientCert or RequireAndVerifyClientCert");
      }
    }
    if (version) {
      const std::string& v = text(*version);
      if (v == "TLS13") {
        out.min_version = TlsVersion::tls13;
      } else if (v != "TLS12") {
        const bool old = v == "TLS10" || v == "TLS11";
        fail(version->value->line,
             "min_version " + shown(v) + (old ? " is too old" : " is unknown") + "; use TLS12 or TLS13");
      }
    }
    if (out.client_auth == ClientAuth::require_and_verify && !ca_file)
      fail(auth->value->line,
           "RequireAndVerifyClientCert without client_ca_file; add client_ca_file, the CA clients' "
           "certificates come from");
    if (ca_file && out.client_auth != ClientAuth::require_and_verify)
      fail(ca_file->key->line,
           "client_ca_file without client_auth_type: RequireAndVerifyClientCert, so no client would be checked; "
           "add that, or drop client_ca_file");

    int cert_line = 0, key_line = 0;
    if (cert_file) {
      out.cert_pem = named_file(*cert_file, false);
      cert_line = cert_file->value->line;
    } else {
      out.cert_pem = text(*cert);
      cert_line = cert->value->line;
    }
    if (key_file) {
      out.key_pem = named_file(*key_file, true);
      key_line = key_file->value->line;
    } else {
      out.key_pem = text(*key);
      key_line = key->value->line;
      if (config_mode_ & S_IROTH)
        fail(key->key->line, others_may_read("the web config, which holds the key inline,"));
    }
    check_pair(out, cert_file ? "cert_file" : "cert", cert_line, key_file ? "key_file" : "key", key_line);
    if (ca_file) {
      out.client_ca_pem = named_file(*ca_file, false);
      check_certificates(out.client_ca_pem, "client_ca_file", ca_file->value->line);
    }
    return out;
  }

  // PEM certificates, at least one.
  void check_certificates(const std::string& pem, const std::string& what, int line) const {
    gnutls_x509_crt_t* list = nullptr;
    unsigned int count = 0;
    const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                              static_cast<unsigned int>(pem.size())};
    const int rc = gnutls_x509_crt_list_import2(&list, &count, &data, GNUTLS_X509_FMT_PEM, 0);
    if (rc >= 0) {
      for (unsigned int i = 0; i < count; ++i) gnutls_x509_crt_deinit(list[i]);
      gnutls_free(list);
    }
    if (rc < 0 || count == 0)
      fail(line, what + " holds no PEM certificate (" + tls_error(rc < 0 ? rc : GNUTLS_E_NO_CERTIFICATE_FOUND) +
                     "); give the certificate as PEM, '-----BEGIN CERTIFICATE-----' ...");
  }

  // The certificate and the key, PEM, and the key the certificate's: tried on
  // a scratch credential, as the server will load them.
  void check_pair(const TlsSettings& tls, const std::string& cert_what, int cert_line, const std::string& key_what,
                  int key_line) const {
    check_certificates(tls.cert_pem, cert_what, cert_line);
    gnutls_certificate_credentials_t cred = nullptr;
    if (gnutls_certificate_allocate_credentials(&cred) < 0) fail(cert_line, "no memory for the TLS check");
    const std::unique_ptr<gnutls_certificate_credentials_st, void (*)(gnutls_certificate_credentials_t)> held(
        cred, gnutls_certificate_free_credentials);
    const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.cert_pem.data())),
                              static_cast<unsigned int>(tls.cert_pem.size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.key_pem.data())),
                             static_cast<unsigned int>(tls.key_pem.size())};
    const int rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (rc == GNUTLS_E_CERTIFICATE_KEY_MISMATCH)
      fail(key_line, key_what + " is not the key of " + cert_what + " (line " + std::to_string(cert_line) +
                         "); give the key that certificate was made for, or the certificate made for this key");
    if (rc < 0)
      fail(key_line, key_what + " holds no usable private key (" + tls_error(rc) +
                         "); give the key as unencrypted PEM, '-----BEGIN PRIVATE KEY-----' ...");
  }

  std::vector<std::pair<std::string, std::string>> http(const Node& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entry& e : entries(section, "http_server_config", {"headers"})) {
      for (const Entry& h : entries(*e.value, "headers", {}, true)) {
        const std::string& name = h.key->text;
        const std::string& value = text(h);
        header_ok(h, name, value);
        out.emplace_back(name, value);
      }
    }
    return out;
  }

  void header_ok(const Entry& h, const std::string& name, const std::string& value) const {
    static const std::string_view token_marks = "!#$%&'*+-.^_`|~";
    bool token = !name.empty();
    for (const char c : name)
      token = token && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        token_marks.find(c) != std::string_view::npos);
    if (!token)
      fail(h.key->line, "header name '" + shown(name) +
                            "' is not an HTTP token; use letters, digits and - (e.g. Strict-Transport-Security)");
    if (has_control(value, true))
      fail(h.value->line, "the value of header " + name + " holds a control byte; write it on one line, as text");
    struct Own {
      const char* name;
      const char* why;
    };
    static const Own own[] = {
        {"Content-Type", "the program sets it for each answer"},
        {"Content-Security-Policy", "the program sets it on every answer, for the live page"},
        {"X-Content-Type-Options", "the program sets it on every answer"},
        {"Cache-Control", "the program sets it on every answer"},
        {"X-Accel-Buffering", "the program sets it on the event stream"},
        {"Content-Encoding", "the program sets it when it compresses an answer"},
        {"Vary", "the program sets it when it compresses an answer"},
        {"WWW-Authenticate", "the password check sets it"},
        {"Content-Length", "the HTTP library sets it to frame the answer"},
        {"Transfer-Encoding", "the HTTP library sets it to frame the answer"},
        {"Connection", "the HTTP library sets it for the connection"},
        {"Keep-Alive", "the HTTP library sets it for the connection"},
        {"Upgrade", "the HTTP library sets it for the connection"},
        {"Trailer", "the HTTP library sets it to frame the answer"},
        {"Date", "the HTTP library sets it on every answer"},
    };
    for (const Own& o : own)
      if (strcasecmp(o.name, name.c_str()) == 0)
        fail(h.key->line, "header " + name + " cannot be set here: " + o.why + "; drop it from headers");
  }

  // $2y$ (or $2b$, $2a$), a two digit cost, 22 characters of salt and 31 of
  // hash in bcrypt's base64. The last character of each holds only part of a
  // 6-bit group: one with the spare bits set is not what bcrypt writes, and
  // such a hash never matches a password.
  static bool bcrypt_hash(std::string_view h) {
    static const std::string_view digits = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (h.size() != 60 || h.substr(0, 2) != "$2" || (h[2] != 'y' && h[2] != 'b' && h[2] != 'a') || h[3] != '$' ||
        h[6] != '$')
      return false;
    if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
    const int cost = (h[4] - '0') * 10 + (h[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (const char c : h.substr(7))
      if (digits.find(c) == std::string_view::npos) return false;
    return digits.find(h[7 + 21]) % 16 == 0 && digits.find(h[59]) % 4 == 0;
  }

  std::vector<std::pair<std::string, std::string>> users(const Node& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entry& u : entries(section, "basic_auth_users", {})) {
      const std::string& name = u.key->text;
      if (name.empty() || name.find(':') != std::string::npos || has_control(name, false))
        fail(u.key->line, "user name '" + shown(name) +
                              "' is empty or holds ':' or a control byte; a name is printable text without ':'");
      const std::string& hash = text(u);
      // The hash itself stays out of the message: it is what a password
      // guesser would start from.
      if (!bcrypt_hash(hash))
        fail(u.value->line, "the password of " + shown(name) +
                                " is not a bcrypt hash ($2y$, $2b$ or $2a$, cost 04..31, 60 characters); make one "
                                "with 'htpasswd -nBC 10 " +
                                shown(name) + "' (Debian: apache2-utils) and give what follows the ':'");
      out.emplace_back(name, hash);
    }
    return out;
  }

  std::string path_;
  std::string dir_;
  std::vector<Seen>& seen_;
  mode_t config_mode_ = 0;
};

WebConfig load_into(const std::string& path, std::vector<Seen>& seen) { return Loader(path, seen).load(); }

}  // namespace

WebConfig load_web_config(const std::string& path) {
  std::vector<Seen> seen;
  return load_into(path, seen);
}

WebConfigWatch::WebConfigWatch(std::string path) : path_(std::move(path)) { current_ = load_into(path_, seen_); }

std::vector<WebConfigWatch::Seen> WebConfigWatch::seen_now() const {
  std::vector<Seen> now;
  now.reserve(seen_.size());
  for (const Seen& s : seen_) {
    struct stat st {};
    now.push_back(seen_of(s.path, ::stat(s.path.c_str(), &st) == 0 ? &st : nullptr));
  }
  return now;
}

WebConfigWatch::Check WebConfigWatch::check() {
  if (seen_now() == seen_) return {};
  // What this reading finds is what the next check compares with, taken or
  // not: a refused change is told once, and looked at again when any file
  // it read (or found missing) changes again.
  std::vector<Seen> seen;
  Check out;
  try {
    WebConfig next = load_into(path_, seen);
    current_ = std::move(next);
    out.what = Check::taken;
  } catch (const std::exception& e) {
    out.what = Check::refused;
    out.warning = std::string(e.what()) + " (the web config in use stays)";
  }
  seen_ = std::move(seen);
  return out;
}

}  // namespace monitor
