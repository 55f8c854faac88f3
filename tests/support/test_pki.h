// Certificates for the tests of the monitor's TLS, made at run time with
// openssl in a folder of their own: a test CA, server certificates for
// 127.0.0.1 and localhost signed by it, and a client certificate; and a
// bcrypt hash of a password, as a web config's users hold them.
//
//   run_tool(argv, timeout)  ARGV run (looked up in PATH, no shell) with
//                            stdin from /dev/null: its exit status (128 +
//                            signal when killed, -1 when it outlived
//                            TIMEOUT and was killed), stdout and stderr
//   TestPki pki              ca.crt, server.crt/server.key (key mode 0600),
//                            client.crt/client.key, in pki.dir()
//   pki.server_cert(name)    another server certificate from the same CA,
//                            NAME.crt and NAME.key, with its own key and
//                            serial; returns its serial's text
//   pki.other_ca_client()    a client certificate from a CA the server does
//                            not trust: stranger.crt/stranger.key
//   serial_of(pem_path)      the certificate's serial, as openssl prints it
//   bcrypt_hash(password, cost)  "$2b$COST$..."
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "files.h"

namespace testing_support {

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};
ToolResult run_tool(const std::vector<std::string>& argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

class TestPki {
 public:
  TestPki();
  const std::string& dir() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string server_cert(const std::string& name);
  void other_ca_client();

 private:
  void sign(const std::string& name, const std::string& ca, const std::string& subject, const std::string& ext);
  TempDir dir_;
};

std::string serial_of(const std::string& pem_path);
std::string bcrypt_hash(const std::string& password, unsigned cost = 10);

}  // namespace testing_support
