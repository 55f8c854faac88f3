// monitor: the program's state over HTTP, from threads of its own.
//
//   Server::start(host, port)  binds now, before anything is drawn, and
//                    serves from its own threads; throws ListenError (one
//                    line: the address and the reason, e.g. in use).
//                    Registers itself as a readings sink.
//   bound()          the address actually bound, "127.0.0.1:9750"
//   stop()           closes the socket and ends its threads, bounded;
//                    idempotent, also done by the destructor
//
// Read-only: no request can send anything to the instrument or change the
// program's state.
//   GET /metrics              Prometheus text format 0.0.4
//   GET /api/readings         setup record, phase, latest reading per channel
//   GET /api/history?seconds=N  readings of the last N seconds
//   GET /events               Server-Sent Events, one per reading
//   GET /                     the live page, built into the binary
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace monitor {

class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Server {
 public:
  static std::unique_ptr<Server> start(const std::string& host, int port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string bound() const;
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace monitor
