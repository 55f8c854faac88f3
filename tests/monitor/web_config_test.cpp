// The web config (--web-config): what a good file gives, the one-line
// message of each mistake, the key file's rights, and the watch that reads
// it again when it or a file it names changes.
#include "web_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "files.h"
#include "server.h"

namespace {

using monitor::ClientAuth;
using monitor::ConfigError;
using monitor::load_web_config;
using monitor::TlsVersion;
using monitor::WebConfigWatch;
using testing_support::read_file;
using testing_support::TempDir;

const char* const hash_a = "$2y$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW";
const char* const hash_b = "$2b$10$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW";

// Two certificates with their keys (a, b), made once with openssl.
class Certs {
 public:
  Certs() {
    for (const char* name : {"a", "b"}) {
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
          dir_.file(std::string(name) + ".key") + "' -out '" + dir_.file(std::string(name) + ".crt") +
          "' -subj /CN=localhost -days 2 >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    }
  }
  std::string crt(const char* name) const { return read_file(dir_.file(std::string(name) + ".crt")); }
  std::string key(const char* name) const { return read_file(dir_.file(std::string(name) + ".key")); }

 private:
  TempDir dir_;
};

const Certs& certs() {
  static const Certs made;
  return made;
}

// Writes a file as a deployment replaces one: a new file renamed over the
// old, so it is a new inode whatever its size and time.
std::string put(const TempDir& dir, const std::string& name, const std::string& text, mode_t mode = 0640) {
  const std::string path = dir.write(name + ".new", text);
  ::chmod(path.c_str(), mode);
  std::rename(path.c_str(), dir.file(name).c_str());
  return dir.file(name);
}

// The message load_web_config throws, or "" when it takes the file.
std::string refusal(const std::string& path) {
  try {
    load_web_config(path);
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "";
}

// A folder with pair a as server.crt / server.key and b's certificate as
// clients.crt.
struct Folder {
  TempDir dir;
  Folder() {
    put(dir, "server.crt", certs().crt("a"));
    put(dir, "server.key", certs().key("a"));
    put(dir, "clients.crt", certs().crt("b"));
  }
  std::string config(const std::string& text, mode_t mode = 0640) const { return put(dir, "web.yml", text, mode); }
};

TEST(WebConfig, EveryKeyTakenWithRelativeFilesFromTheConfigsFolder) {
  Folder f;
  ::mkdir(f.dir.file("tls").c_str(), 0755);
  put(f.dir, "tls/server.crt", certs().crt("a"));
  put(f.dir, "tls/server.key", certs().key("a"), 0600);
  const std::string path = f.config(
      "tls_server_config:\n"
      "  cert_file: tls/server.crt\n"
      "  key_file: tls/server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n"
      "  client_ca_file: " +
      f.dir.file("clients.crt") +
      "\n"
      "  min_version: TLS13\n"
      "http_server_config:\n"
      "  headers:\n"
      "    Strict-Transport-Security: max-age=31536000\n"
      "    X-Frame-Options: DENY\n"
      "basic_auth_users:\n"
      "  prometheus: " +
      hash_a + "\n  'ops team': " + hash_b + "\n");
  // Read from elsewhere: the names are the config's folder's, not the
  // working directory's.
  const monitor::WebConfig c = load_web_config(path);
  ASSERT_TRUE(c.tls);
  EXPECT_EQ(c.tls->cert_pem, certs().crt("a"));
  EXPECT_EQ(c.tls->key_pem, certs().key("a"));
  EXPECT_EQ(c.tls->client_auth, ClientAuth::require_and_verify);
  EXPECT_EQ(c.tls->client_ca_pem, certs().crt("b"));
  EXPECT_EQ(c.tls->min_version, TlsVersion::tls13);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(c.headers, (Pairs{{"Strict-Transport-Security", "max-age=31536000"}, {"X-Frame-Options", "DENY"}}));
  EXPECT_EQ(c.users, (Pairs{{"prometheus", hash_a}, {"ops team", hash_b}}));
}

TEST(WebConfig, InlinePemDefaultsAndEmptyFiles) {
  Folder f;
  auto indented = [](const std::string& pem) {
    std::string out;
    for (std::size_t at = 0; at < pem.size();) {
      const std::size_t end = pem.find('\n', at);
      out += "    " + pem.substr(at, end - at) + "\n";
      at = end == std::string::npos ? pem.size() : end + 1;
    }
    return out;
  };
  const monitor::WebConfig c = load_web_config(f.config(
      "tls_server_config:\n  cert: |\n" + indented(certs().crt("a")) + "  key: |\n" + indented(certs().key("a"))));
  ASSERT_TRUE(c.tls);
  EXPECT_EQ(c.tls->cert_pem, certs().crt("a"));
  EXPECT_EQ(c.tls->key_pem, certs().key("a"));
  EXPECT_EQ(c.tls->client_auth, ClientAuth::none);
  EXPECT_EQ(c.tls->min_version, TlsVersion::tls12);
  // The config that holds the key must not be readable by all either.
  EXPECT_NE(refusal(put(f.dir, "web.yml", read_file(f.dir.file("web.yml")), 0644)).find("chmod 640"),
            std::string::npos);

  for (const char* text : {"", "# nothing yet\n", "{}\n", "basic_auth_users:\nhttp_server_config: {}\n"}) {
    const monitor::WebConfig plain = load_web_config(f.config(text));
    EXPECT_FALSE(plain.tls) << text;
    EXPECT_TRUE(plain.users.empty() && plain.headers.empty()) << text;
  }
}

TEST(WebConfig, EachMistakeIsOneLineWithItsLineAndFix) {
  Folder f;
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  const std::string deep = "a: " + std::string(40, '[') + std::string(40, ']') + "\n";
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "1,";
  struct Case {
    std::string text;
    std::string start;  // after "FILE:"
  } cases[] = {
      {"tls_server_config:\n  cert_fle: x\n",
       "2: unknown key 'cert_fle' in tls_server_config; the keys are cert_file, key_file, cert, key, "
       "client_auth_type, client_ca_file, min_version"},
      {"basic_auth_user:\n", "1: unknown key 'basic_auth_user' in the web config; the keys are tls_server_config"},
      {"http_server_config:\n  http2: true\n",
       "2: unknown key 'http2' in http_server_config; the keys are headers"},
      {"basic_auth_users: {}\nbasic_auth_users: {}\n", "2: 'basic_auth_users' given twice"},
      {"basic_auth_users:\n  a: " + std::string(hash_a) + "\n  a: " + hash_b + "\n", "3: 'a' given twice"},
      {"- a\n- b\n", "1: the web config must be a map"},
      {"tls_server_config: [server.crt]\n", "1: tls_server_config must be a map"},
      {"http_server_config:\n  headers: X-A\n", "2: headers must be a map"},
      {"basic_auth_users: &u\n  a: " + std::string(hash_a) + "\n", "1: an anchor (&name)"},
      {"basic_auth_users:\n  a: &h " + std::string(hash_a) + "\n  b: *h\n", "2: an anchor"},
      {"basic_auth_users:\n  b: *h\n", "2: an alias (*name)"},
      {"basic_auth_users: !!map\n  a: x\n", "1: a tag (!...)"},
      {tls + "  min_version: [a, b]\n", "4: min_version is a list; it takes one value"},
      {"a: [\n", "2: not YAML"},
      {"a:\n\tb: c\n", "2: not YAML"},
      {"{}\n---\n{}\n", "2: a second document"},
      {deep, "1: nested too deep"},
      {"a: [" + many + "]\n", "1: too many values"},
      {"tls_server_config:\n  key_file: server.key\n",
       "1: tls_server_config without a certificate; add cert_file"},
      {"tls_server_config:\n  cert_file: server.crt\n", "1: tls_server_config without a key; add key_file"},
      {"tls_server_config: {}\n", "1: tls_server_config without a certificate"},
      {tls + "  cert: x\n", "4: cert_file and cert both given (cert_file on line 2); keep one"},
      {tls + "  key: x\n", "4: key_file and key both given"},
      {tls + "  client_auth_type: RequireAnyClientCert\n",
       "4: client_auth_type RequireAnyClientCert is not supported; use NoClientCert or RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "4: client_auth_type VerifyClientCertIfGiven is not"},
      {tls + "  client_auth_type: Yes\n", "4: client_auth_type Yes is unknown; use NoClientCert or"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "4: RequireAndVerifyClientCert without client_ca_file; add client_ca_file"},
      {tls + "  client_ca_file: clients.crt\n", "4: client_ca_file without client_auth_type"},
      {tls + "  min_version: TLS11\n", "4: min_version TLS11 is too old; use TLS12 or TLS13"},
      {tls + "  min_version: TLS1.3\n", "4: min_version TLS1.3 is unknown; use TLS12 or TLS13"},
      {"tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
       "2: cert_file " + f.dir.file("missing.crt") +
           " cannot be read (No such file or directory); give a regular"},
      {"tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
       "2: cert_file holds no PEM certificate"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: clients.crt\n",
       "3: key_file holds no usable private key"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: "
       "RequireAndVerifyClientCert\n  client_ca_file: server.key\n",
       "5: client_ca_file holds no PEM certificate"},
      {"http_server_config:\n  headers:\n    Bad Name: x\n", "3: header name 'Bad Name' is not an HTTP token"},
      {"http_server_config:\n  headers:\n    'X-A:': x\n", "3: header name 'X-A:' is not an HTTP token"},
      {"http_server_config:\n  headers:\n    X-A: \"a\\r\\nSet-Cookie: x\"\n",
       "3: the value of header X-A holds a control byte"},
      {"http_server_config:\n  headers:\n    X-A: a\n    x-a: b\n", "4: 'x-a' given twice in headers"},
      {"http_server_config:\n  headers:\n    content-type: text/html\n",
       "3: header content-type cannot be set here: the program sets it for each answer; drop it from headers"},
      {"http_server_config:\n  headers:\n    Content-Security-Policy: x\n",
       "3: header Content-Security-Policy cannot"},
      {"http_server_config:\n  headers:\n    WWW-Authenticate: x\n",
       "3: header WWW-Authenticate cannot be set here"},
      {"http_server_config:\n  headers:\n    Date: x\n", "3: header Date cannot be set here: the HTTP library"},
      {"http_server_config:\n  headers:\n    Transfer-Encoding: x\n", "3: header Transfer-Encoding cannot"},
      {"basic_auth_users:\n  a: secret\n",
       "2: the password of a is not a bcrypt hash ($2y$, $2b$ or $2a$, cost 04..31, 60 characters); make one with "
       "'htpasswd -nBC 10 a'"},
      {"basic_auth_users:\n  a: $2x$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW\n",
       "2: the password"},
      {"basic_auth_users:\n  a: $2y$03$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW\n",
       "2: the password"},
      {"basic_auth_users:\n  a: $2y$32$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW\n",
       "2: the password"},
      {"basic_auth_users:\n  a: $2y$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09Mlzl\n", "2: the password"},
      {"basic_auth_users:\n  a: $2y$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlW=\n",
       "2: the password"},
      {"basic_auth_users:\n  a: $2y$04$abcdefghijklmnopqrstuuyvPXIbu7xe6+CED2DzX8z6Si09MlzlW\n",
       "2: the password"},
      // The salt's and the hash's last character with spare bits set: not
      // what bcrypt writes, never matched.
      {"basic_auth_users:\n  a: $2y$04$abcdefghijklmnopqrstuvyvPXIbu7xe6/CED2DzX8z6Si09MlzlW\n",
       "2: the password"},
      {"basic_auth_users:\n  a: $2y$04$abcdefghijklmnopqrstuuyvPXIbu7xe6/CED2DzX8z6Si09MlzlX\n",
       "2: the password"},
      {"basic_auth_users:\n  a:\n", "2: the password"},
      {"basic_auth_users:\n  'a:b': " + std::string(hash_a) + "\n", "2: user name 'a:b' is empty or holds ':'"},
      {"basic_auth_users:\n  '': " + std::string(hash_a) + "\n", "2: user name '' is empty"},
      {"basic_auth_users:\n  \"a\\tb\": " + std::string(hash_a) + "\n", "2: user name 'a\\x09b' is empty"},
      {"basic_auth_users:\n  a: {x: 1}\n", "2: a is a map; it takes one value"},
  };
  for (const Case& c : cases) {
    const std::string path = f.config(c.text);
    const std::string message = refusal(path);
    EXPECT_EQ(message.substr(0, path.size() + 1 + c.start.size()), path + ":" + c.start) << c.text;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(WebConfig, KeyAndFilesCheckedWithoutShowingTheKey) {
  Folder f;
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  const std::string path = f.config(tls);
  ASSERT_EQ(refusal(path), "");

  // Readable by all: refused with the fix; by the group only: taken.
  ::chmod(f.dir.file("server.key").c_str(), 0644);
  EXPECT_EQ(refusal(path), path + ":3: key_file " + f.dir.file("server.key") +
                               " may be read by every user (mode o+r); chmod 640 it and chgrp tambrixole it (the "
                               "service's group)");
  ::chmod(f.dir.file("server.key").c_str(), 0640);
  ASSERT_EQ(refusal(path), "");
  // Any file every user may write: refused, the config too.
  ::chmod(f.dir.file("server.crt").c_str(), 0646);
  EXPECT_EQ(refusal(path), path + ":2: cert_file " + f.dir.file("server.crt") +
                               " may be changed by every user (mode o+w); chmod o-w it");
  ::chmod(f.dir.file("server.crt").c_str(), 0644);
  ::chmod(path.c_str(), 0642);
  EXPECT_EQ(refusal(path), path + ": the web config may be changed by every user (mode o+w); chmod o-w it");
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(refusal(path), "");

  // A key that is not the certificate's, a key given inline that is not a
  // key: the messages never hold the key's text.
  put(f.dir, "server.key", certs().key("b"));
  const std::string mismatch = refusal(path);
  EXPECT_NE(mismatch.find(":3: key_file is not the key of cert_file (line 2)"), std::string::npos) << mismatch;
  const std::string secret = "c2VjcmV0IGtleSB0ZXh0IHRoYXQgbXVzdCBub3QgbGVhaw";
  const std::string bad_inline = refusal(
      f.config("tls_server_config:\n  cert_file: server.crt\n  key: |\n    -----BEGIN PRIVATE KEY-----\n    " +
               secret + "\n    -----END PRIVATE KEY-----\n"));
  EXPECT_NE(bad_inline.find(":3: key holds no usable private key"), std::string::npos) << bad_inline;
  for (const std::string& m : {mismatch, bad_inline}) {
    EXPECT_EQ(m.find(secret.substr(0, 12)), std::string::npos) << m;
  }
  put(f.dir, "server.key", certs().key("a"));

  // Not regular files, too large: refused without blocking on a FIFO.
  ASSERT_EQ(::mkfifo(f.dir.file("fifo.crt").c_str(), 0600), 0);
  ::mkdir(f.dir.file("folder.crt").c_str(), 0700);
  put(f.dir, "big.crt", certs().crt("a") + std::string(1024 * 1024, '\n'));
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"fifo.crt", "is a FIFO, not a regular file"},
      {"folder.crt", "is a folder, not a regular file"},
      {"big.crt", "is over 1 MiB"},
  };
  for (const Case& c : cases) {
    const std::string p =
        f.config("tls_server_config:\n  cert_file: " + std::string(c.name) + "\n  key_file: server.key\n");
    EXPECT_EQ(refusal(p).substr(0, p.size() + 100).find(f.dir.file(c.name) + " " + c.why), p.size() + 14)
        << refusal(p);
  }
  // The config itself: at most 64 KiB, and read the same way.
  const std::string big = f.config("# " + std::string(64 * 1024, 'x') + "\n");
  EXPECT_EQ(refusal(big), big + ": the web config is over 64 KiB; give the path of the web config (YAML)");
  EXPECT_EQ(refusal(f.dir.file("fifo.crt")).find("is a FIFO"), f.dir.file("fifo.crt").size() + 17);
}

TEST(WebConfig, WatchTakesAGoodChangeAndKeepsTheOldConfigOnABadOne) {
  Folder f;
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  const std::string path = f.config(tls);
  WebConfigWatch watch(path);
  ASSERT_TRUE(watch.current().tls);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);

  // A good change: taken.
  f.config(tls + "http_server_config:\n  headers:\n    X-A: one\n");
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::taken);
  ASSERT_EQ(watch.current().headers.size(), 1u);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);

  // A bad change: refused once, with the line; the old config stays.
  f.config(tls + "http_server_config:\n  headers:\n    Date: x\n");
  const WebConfigWatch::Check refused = watch.check();
  EXPECT_EQ(refused.what, WebConfigWatch::Check::refused);
  EXPECT_EQ(refused.warning.rfind(path + ":6: header Date cannot be set here", 0), 0u) << refused.warning;
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);
  EXPECT_EQ(watch.current().headers.at(0).second, "one");

  // The certificate replaced before its key: refused until the key follows.
  f.config(tls);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::taken);
  put(f.dir, "server.crt", certs().crt("b"));
  const WebConfigWatch::Check half = watch.check();
  EXPECT_EQ(half.what, WebConfigWatch::Check::refused);
  EXPECT_NE(half.warning.find("is not the key of cert_file"), std::string::npos) << half.warning;
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);
  EXPECT_EQ(watch.current().tls->cert_pem, certs().crt("a"));
  put(f.dir, "server.key", certs().key("b"));
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::taken);
  EXPECT_EQ(watch.current().tls->cert_pem, certs().crt("b"));

  // A key made readable by all: refused; the chmod the message asks for is
  // seen, though neither the key's size nor its modification time changed.
  ::chmod(f.dir.file("server.key").c_str(), 0644);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::refused);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);
  ::chmod(f.dir.file("server.key").c_str(), 0640);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::taken);

  // A file named before it is there: taken once it comes; the config gone:
  // refused, the old one stays.
  f.config(tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n");
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::refused);
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);
  put(f.dir, "ca.crt", certs().crt("a"));
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::taken);
  EXPECT_EQ(watch.current().tls->client_auth, ClientAuth::require_and_verify);
  ::unlink(path.c_str());
  const WebConfigWatch::Check gone = watch.check();
  EXPECT_EQ(gone.what, WebConfigWatch::Check::refused);
  EXPECT_EQ(gone.warning.rfind(path + ": the web config cannot be read (No such file", 0), 0u) << gone.warning;
  EXPECT_EQ(watch.check().what, WebConfigWatch::Check::same);
  EXPECT_TRUE(watch.current().tls);
}

}  // namespace
