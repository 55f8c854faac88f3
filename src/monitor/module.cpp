// The module's entry point: a started Server behind the Monitor interface.
#include "module.h"

#include "server.h"

namespace {

// Sole owner of the server, so deleting this object destroys it too.
class Started final : public monitor::Monitor {
 public:
  explicit Started(std::unique_ptr<monitor::Server> server) : server_(std::move(server)) {}
  std::string bound() const override { return server_->bound(); }
  std::string url() const override { return server_->url(); }
  std::string warning() const override { return server_->exposure(); }
  void stop() override { server_->stop(); }

 private:
  std::unique_ptr<monitor::Server> server_;
};

}  // namespace

// Turns a failed start into nullptr and a message. ConfigError is caught first because it alone
// sets BAD_CONFIG, which is never cleared here: the caller sets it to false beforehand, as
// load_monitor does.
extern "C" __attribute__((visibility("default"))) monitor::Monitor* tambrixole_monitor_start(
    const monitor::StartOptions* options, std::string* error, bool* bad_config) {
  try {
    return new Started(monitor::Server::start(*options));
  } catch (const monitor::ConfigError& e) {
    *error = e.what();
    *bad_config = true;
    return nullptr;
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}
