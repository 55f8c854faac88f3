/*
 * Runs a Prometheus server as a child process and learns its port by polling the log that takes
 * the child's stdout and stderr; the destructor ends and reaps a child still running.
 */
#include "prometheus_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "process.h"

namespace systest {

PrometheusRun::PrometheusRun(const std::string& config, const std::string& dir) : log_(dir + "/prometheus.log") {
  const std::vector<std::string> argv = {"prometheus", "--config.file=" + config,
                                         "--storage.tsdb.path=" + dir + "/data",
                                         "--web.listen-address=127.0.0.1:0"};
  std::vector<char*> args;
  // The pointers borrow from argv, which must stay unchanged until the exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execvp(args[0], args.data());
    // Reached only when the exec fails; _exit skips the atexit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  // The address it bound, as its web server logs it.
  static const std::regex listening(R"(msg="Listening on" address=(127\.0\.0\.1:[0-9]+))");
  wait_until([&] {
    std::smatch m;
    const std::string text = log();
    if (std::regex_search(text, m, listening)) address_ = m[1];
    if (address_) return true;
    // Gone (its log says why): reaped here, so never signalled later.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    // A failed fork (-1) also ends the wait at once, leaving address_ empty.
    return pid_ <= 0;
  });
}

PrometheusRun::~PrometheusRun() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A successful poll has already reaped the child, so only the SIGKILL path waits again.
  if (!wait_until([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PrometheusRun::log() const { return read_file(log_); }

}  // namespace systest
