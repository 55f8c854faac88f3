// access: basic authentication on every path, the password checks kept off
// the HTTP thread by the Gate (auth.h), in the HTTP library's terms.
//
//   Access(users)        the web config's users (none: everyone is served)
//   set_users(users)     a reloaded list
//   admit(c, request, result)
//       go_on            served: C's credential is good, or no users
//       answered         RESULT is what the handler returns: 401 with
//                        WWW-Authenticate (none, wrong), 429 with
//                        Retry-After (the address failed too often), or
//                        MHD_NO (the connection is to close)
//       waiting          C is suspended until its check is done; the
//                        handler returns RESULT (MHD_YES) and is called
//                        again once C is resumed, when admit is asked again
//   woken()              the Gate's wake_fd was readable: the connections
//                        whose check is done are resumed
//   resume_shut(shut)    suspended connections the server shut down (their
//                        deadline, or room made) are resumed, so that the
//                        library sees the closed socket and ends them
//   closed(c)            C's request is over: it is no longer waited for
//   stop()               the Gate stopped, every suspended connection
//                        resumed, and admit answers MHD_NO from then on
//   wake_fd()            the Gate's, -1 without users
//
// Used from the HTTP thread only. The waiter handed to the Gate is a number
// of the request's own (the same for its second check), never the
// connection: one whose connection has gone meanwhile comes back and is
// ignored.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth.h"
#include "http_parts.h"

namespace monitor {

class Access {
 public:
  using Users = Gate::Users;
  explicit Access(Users users);
  ~Access();
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  void set_users(Users users);
  bool on() const { return on_; }

  enum class Step { go_on, answered, waiting };
  Step admit(MHD_Connection* c, detail::Request& request, MHD_Result& result);
  void woken();
  void resume_shut(const std::function<bool(MHD_Connection*)>& shut);
  void closed(MHD_Connection* c);
  void stop();
  int wake_fd() const { return gate_ ? gate_->wake_fd() : -1; }
  std::size_t suspended() const { return suspended_.size(); }

 private:
  void resume(std::map<std::uintptr_t, MHD_Connection*>::iterator it);

  bool on_ = false;
  bool stopped_ = false;
  std::unique_ptr<Gate> gate_;
  std::uintptr_t next_waiter_ = 1;
  std::map<std::uintptr_t, MHD_Connection*> suspended_;
  std::map<MHD_Connection*, std::uintptr_t> waiter_of_;
};

}  // namespace monitor
