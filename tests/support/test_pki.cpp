/*
 * Runs openssl as a child process to build a small certificate tree, and hashes passwords with
 * libcrypt. The constructor makes two self-signed CAs first, because sign needs a CA's key and
 * certificate on disk; each further certificate then takes a key and request, an extension file
 * and a signature. A failed step there throws through must, while run_tool itself reports a tool's
 * failure in the status.
 */
#include "test_pki.h"

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {

ToolResult run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int out[2], err[2];
  // The copies dup2 makes do not inherit close-on-exec, so the tool keeps its standard streams
  // while the original pipe ends close at exec; a write end left open would hold back end of file.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ToolResult r;
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Both pipes are drained together, as a tool blocked on a full stderr pipe would never finish
  // its stdout. The time left is worked out anew each round, so the timeout covers the whole loop,
  // not each wait.
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 3 gives 3, death by signal 11 gives 139, and a program that could not be executed
  // gives 127.
  r.status = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

namespace {
void must(const std::vector<std::string>& argv) {
  const ToolResult r = run_tool(argv);
  if (r.status != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + r.err);
}
}  // namespace

void TestPki::sign(const std::string& name, const std::string& ca, const std::string& subject,
                   const std::string& ext) {
  const std::string key = file(name + ".key"), csr = file(name + ".csr"), extfile = file(name + ".ext");
  must({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
        "-out", csr, "-subj", subject});
  ::chmod(key.c_str(), 0600);
  dir_.write(name + ".ext", ext);
  must({"openssl", "x509", "-req", "-in", csr, "-CA", file(ca + ".crt"), "-CAkey", file(ca + ".key"),
        "-CAcreateserial", "-out", file(name + ".crt"), "-days", "2", "-extfile", extfile});
}

TestPki::TestPki() {
  for (const char* ca : {"ca", "stranger-ca"})
    must({"openssl",
          "req",
          "-x509",
          "-newkey",
          "ec",
          "-pkeyopt",
          "ec_paramgen_curve:P-256",
          "-nodes",
          "-keyout",
          file(std::string(ca) + ".key"),
          "-out",
          file(std::string(ca) + ".crt"),
          "-days",
          "2",
          "-subj",
          std::string("/CN=") + ca,
          "-addext",
          "basicConstraints=critical,CA:TRUE",
          "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"});
  server_cert("server");
  sign("client", "ca", "/CN=scraper", "extendedKeyUsage=clientAuth\n");
}

std::string TestPki::server_cert(const std::string& name) {
  sign(name, "ca", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  return serial_of(file(name + ".crt"));
}

void TestPki::other_ca_client() {
  sign("stranger", "stranger-ca", "/CN=stranger", "extendedKeyUsage=clientAuth\n");
}

std::string serial_of(const std::string& pem_path) {
  ToolResult r = run_tool({"openssl", "x509", "-in", pem_path, "-noout", "-serial"});
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  // "serial=0A1B" gives "0A1B"; without an '=', npos + 1 wraps to 0 and the whole text is
  // returned.
  return r.out.substr(r.out.find('=') + 1);
}

std::string bcrypt_hash(const std::string& password, unsigned cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libcrypt draws its own, so hashing one password twice gives
  // different texts. The cost is an exponent: 10 means 1024 rounds.
  if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt)) throw std::runtime_error("no bcrypt salt");
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), salt, &data);
  if (!h || h[0] == '*') throw std::runtime_error("bcrypt failed");
  return h;
}

}  // namespace testing_support
