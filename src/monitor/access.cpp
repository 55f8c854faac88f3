/*
 * Decides for each request whether its handler may go on, and parks connections whose password
 * check is still running. admit asks the gate; a pending verdict files the connection in two maps,
 * by waiter number and by connection, and suspends it. woken, resume_shut and stop take it out of
 * both and resume it, while closed takes it out without resuming. The two maps must change
 * together, and no lock guards them.
 */
#include "access.h"

#include <string_view>

namespace monitor {

namespace {
constexpr const char* challenge = "Basic realm=\"tambrixole-demo\", charset=\"UTF-8\"";
}  // namespace

// Members are initialised in declaration order, on_ before gate_, so users is tested before it is
// moved from.
Access::Access(Users users) : on_(!users.empty()), gate_(std::make_unique<Gate>(std::move(users))) {}

Access::~Access() { stop(); }

void Access::set_users(Users users) {
  on_ = !users.empty();
  gate_->set_users(std::move(users));
}

Access::Step Access::admit(MHD_Connection* c, detail::Request& request, MHD_Result& result) {
  if (stopped_) {
    result = MHD_NO;
    return Step::answered;
  }
  if (!on_ || request.auth == detail::Request::passed) return Step::go_on;
  const std::string_view header = detail::header_or_empty(c, MHD_HTTP_HEADER_AUTHORIZATION);
  const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // One handle per request: its second check, once resumed, is known to
  // the gate as the same request.
  if (!request.waiter) request.waiter = next_waiter_++;
  const std::uintptr_t waiter = request.waiter;
  switch (gate_->check(header, peer ? peer->client_addr : nullptr, reinterpret_cast<void*>(waiter))) {
    case Gate::Verdict::pass: request.auth = detail::Request::passed; return Step::go_on;
    case Gate::Verdict::refuse:
      result = detail::refuse(c, 401, "a user name and password are needed\n", false,
                              MHD_HTTP_HEADER_WWW_AUTHENTICATE, challenge);
      return Step::answered;
    case Gate::Verdict::limited: {
      const std::string after = std::to_string(gate_->retry_after_s());
      result = detail::refuse(c, 429, "too many failed logins from this address; try again later\n", false,
                              MHD_HTTP_HEADER_RETRY_AFTER, after.c_str());
      return Step::answered;
    }
    case Gate::Verdict::pending: break;
  }
  request.auth = detail::Request::waiting;
  suspended_.emplace(waiter, c);
  waiter_of_[c] = waiter;
  MHD_suspend_connection(c);
  result = MHD_YES;
  return Step::waiting;
}

void Access::resume(std::map<std::uintptr_t, MHD_Connection*>::iterator it) {
  MHD_Connection* c = it->second;
  waiter_of_.erase(c);
  suspended_.erase(it);
  MHD_resume_connection(c);
}

void Access::woken() {
  for (void* t : gate_->finished())
    if (const auto it = suspended_.find(reinterpret_cast<std::uintptr_t>(t)); it != suspended_.end()) resume(it);
}

void Access::resume_shut(const std::function<bool(MHD_Connection*)>& shut) {
  for (auto it = suspended_.begin(); it != suspended_.end();) {
    // resume erases the entry it is given, so the loop's iterator steps past it first; erasing
    // from a map leaves the other iterators valid.
    const auto here = it++;
    if (shut(here->second)) resume(here);
  }
}

void Access::closed(MHD_Connection* c) {
  if (const auto it = waiter_of_.find(c); it != waiter_of_.end()) {
    suspended_.erase(it->second);
    waiter_of_.erase(it);
  }
}

void Access::stop() {
  if (stopped_) return;
  // Set before anything is resumed, so that a request coming back to admit gets MHD_NO instead of
  // another check.
  stopped_ = true;
  gate_->stop();
  // The returned waiters are dropped, as the loop below resumes every suspended connection anyway.
  gate_->finished();
  while (!suspended_.empty()) resume(suspended_.begin());
}

}  // namespace monitor
