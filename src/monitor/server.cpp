// Placeholder until the monitor lands: refuses to listen.
#include "server.h"

namespace monitor {

struct Server::Impl {};

std::unique_ptr<Server> Server::start(const std::string& host, int port) {
  throw ListenError("cannot listen on " + host + ":" + std::to_string(port) +
                    ": monitoring is not built yet");
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;
std::string Server::bound() const { return {}; }
void Server::stop() {}

}  // namespace monitor
