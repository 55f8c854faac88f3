// Debian's prometheus, run for a test: CONFIG, its storage and log in DIR,
// on a port of 127.0.0.1 it picks itself (port 0), so that no other test
// can take it between a look and the bind. Ended by its PID (SIGTERM, then
// SIGKILL) with the object.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace systest {

class PrometheusRun {
 public:
  PrometheusRun(const std::string& config, const std::string& dir);
  ~PrometheusRun();
  PrometheusRun(const PrometheusRun&) = delete;
  PrometheusRun& operator=(const PrometheusRun&) = delete;

  // "127.0.0.1:PORT" once its log says it listens there; nullopt when it
  // does not within the wait limit (log() says why).
  const std::optional<std::string>& address() const { return address_; }
  std::string log() const;

 private:
  std::string log_;
  pid_t pid_ = -1;
  std::optional<std::string> address_;
};

}  // namespace systest
