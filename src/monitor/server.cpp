#include "server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets.h"
#include "compress.h"
#include "connections.h"
#include "eintr.h"
#include "exposition.h"
#include "history.h"
#include "history_answer.h"
#include "host_check.h"
#include "http_parts.h"
#include "json.h"
#include "listen_hint.h"
#include "readings.h"
#include "record_readback.h"
#include "request_values.h"
#include "streams.h"
#include "web_front.h"

#ifndef TAMBRIXOLE_VERSION
#define TAMBRIXOLE_VERSION "unknown"
#endif

namespace monitor {

using namespace detail;

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Snapshots of the readings are shared by requests within this age, so a
// flood of requests takes the program's lock no more often than this.
constexpr auto snapshot_age = 10ms;
// Event streams are looked at this often for new readings, and so are the
// drop rules.
constexpr auto stream_tick = 100ms;
// The web config's files are looked at for changes this often.
constexpr auto web_config_tick = 1s;
// The ring's new readings go into the coarse history this often (and
// before each answer from it); the ring holds an hour of them.
constexpr auto fold_tick = 10s;

// The HTTP thread runs at a lower priority than the program's own: on a
// busy machine the receive path and the monitor loop get the CPU first.
constexpr int http_nice = 10;
void lower_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), http_nice); }

// The soft descriptor limit raised to the hard one; the connection cap and
// the library's margin over it stay below it with room for the program's
// own descriptors, and under TLS the cap at its own bound (a session's
// buffers).
std::size_t connection_cap(bool tls) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 64;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  constexpr rlim_t reserve = 64;
  const rlim_t usable = r.rlim_cur > 2 * reserve ? r.rlim_cur - reserve : r.rlim_cur / 2;
  const std::size_t room = static_cast<std::size_t>(usable);
  return std::min<std::size_t>(tls ? limits::tls_connections : limits::connections,
                               room > 2 * limits::accept_margin ? room - limits::accept_margin : room / 2);
}

bool loopback_socket(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  if (a.ss_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

Connections::Entry* entry_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connections::Entry*>(info->socket_context) : nullptr;
}

}  // namespace

struct Server::Impl : readings::Sink {
  explicit Impl(std::unique_ptr<WebFront> web) : front(std::move(web)) {}
  std::unique_ptr<WebFront> front;  // TLS, passwords, headers; nullptr without --web-config
  readings::History history;
  std::size_t cap = connection_cap(front && front->tls());
  Connections connections{{limits::per_peer, limits::per_peer_slack, limits::room_at(cap), limits::crowded_at(cap),
                           cap, limits::request_deadline, limits::spare}};
  Streams streams{history};
  CoarseStore coarse;
  steady::time_point folded_at;
  std::unique_ptr<Readback> readback;  // the record's files, while they are read
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  int wake_fd = -1;
  int poll_fd = -1;
  std::thread thread;
  std::string bound;
  std::string exposure;  // the start's warning, if any (web_front.h)
  bool loopback = false;
  std::atomic<bool> stopping{false};
  bool stopped = false;
  bool trim_due = false;

  std::shared_ptr<const readings::State> snapshot;
  steady::time_point snapshot_time;

  // Assets in the form they are served: each one's response made once,
  // compressed once, the first time it is asked for.
  struct Served {
    MHD_Response* plain = nullptr;
    MHD_Response* gzip = nullptr;
  };
  std::vector<std::pair<const Asset*, Served>> served;

  ~Impl() override {
    for (auto& [a, s] : served) {
      if (s.plain) MHD_destroy_response(s.plain);
      if (s.gzip) MHD_destroy_response(s.gzip);
    }
    for (int fd : {wake_fd, poll_fd, listen_fd})
      if (fd >= 0) ::close(fd);
  }

  void on_reading(const readings::Reading& r, const readings::Setup*) override { history.push(r); }

  const readings::State& state() {
    const auto now = steady::now();
    if (!snapshot || now - snapshot_time >= snapshot_age) {
      snapshot = std::make_shared<const readings::State>(readings::snapshot());
      snapshot_time = now;
    }
    return *snapshot;
  }

  void run();
  int wait_ms();
  void duties();
  // A failed shutdown is a socket already disconnected, which the library
  // finds and closes by itself.
  static void shut(const std::vector<int>& fds) {
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  }

  MHD_Result handle(MHD_Connection* c, const char* url, const char* method, const char* version,
                    std::size_t* upload_size, Request& request);
  MHD_Result answer(MHD_Connection* c, const char* url);
  // The password check: nullopt when the request goes on.
  std::optional<MHD_Result> admit(MHD_Connection* c, Request& request) {
    if (!front) return std::nullopt;
    if (const Connections::Entry* e = entry_of(c); stopping.load() || (e && e->shut)) return MHD_NO;
    MHD_Result result = MHD_YES;
    if (front->access().admit(c, request, result) == Access::Step::go_on) return std::nullopt;
    return result;
  }
  MHD_Result serve_asset(MHD_Connection* c, const Asset& a);
  MHD_Result serve_history(MHD_Connection* c);

  static MHD_Result on_access(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char*, std::size_t* upload_size, void** request) {
    auto* self = static_cast<Impl*>(cls);
    if (!*request) *request = new Request;
    const MHD_Result result = self->handle(c, url, method, version, upload_size, *static_cast<Request*>(*request));
    // Answered: the request is over, and so is its deadline.
    if (MHD_get_connection_info(c, MHD_CONNECTION_INFO_HTTP_STATUS))
      if (Connections::Entry* e = entry_of(c)) self->connections.answering(e);
    return result;
  }
  // A request's line is in (its headers are not, yet): the request is in
  // progress. Its target is looked at here, before the library stores its
  // arguments in the connection's memory: too many of them would take it
  // all, and the request could not be answered. They are cut off here and
  // the request is answered 414 once its headers are in.
  static void* on_request_line(void* cls, const char* target, MHD_Connection* c) {
    auto* self = static_cast<Impl*>(cls);
    auto* r = new Request;
    r->target = target;
    r->target_size = std::strlen(target);
    if (Connections::Entry* e = entry_of(c)) {
      self->connections.started(e);
      e->refusal = 0;
      if (query_parameters({target, r->target_size}) > limits::query_parameters) {
        e->refusal = 414;
        e->refusal_text = "too many query parameters\n";
        // The library reads the arguments from this, its own buffer, next.
        const_cast<char*>(target)[std::strchr(target, '?') - target + 1] = '\0';
      }
    }
    return r;
  }
  static std::size_t on_unescape(void*, MHD_Connection* c, char* text) {
    bool nul = false;
    const std::size_t size = unescape(text, nul);
    if (nul)
      if (Connections::Entry* e = entry_of(c); e && !e->refusal) {
        e->refusal = 400;
        e->refusal_text = "bad request: a NUL in the target\n";
      }
    return size;
  }
  static void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      std::vector<int> close;
      *socket_context = self->connections.opened(fd ? fd->connect_fd : -1, peer ? peer->client_addr : nullptr,
                                                 steady::now(), close);
      shut(close);
      if (self->front) self->front->accepted(c);
    } else if (*socket_context) {
      if (self->front) self->front->closed(c);
      self->connections.closed(static_cast<Connections::Entry*>(*socket_context));
      *socket_context = nullptr;
      if (self->connections.size() == 0) self->trim_due = true;
    }
  }
  static void on_completed(void* cls, MHD_Connection* c, void** request, MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    delete static_cast<Request*>(*request);
    *request = nullptr;
    if (self->front) self->front->access().closed(c);
    if (Connections::Entry* e = entry_of(c)) {
      std::vector<int> close;
      self->connections.answered(e, steady::now(), close);
      shut(close);
    }
  }
};

namespace {

// /api/history, written piece by piece from the ring as the client takes
// it: a head, the readings of the window (at most history_piece of them
// per piece), a tail. A window that the ring wrote over while it was being
// sent ends the answer without its tail, so the client sees it cut short.
struct HistoryBody {
  const readings::History* history = nullptr;
  std::string head;  // written first: the window and the labels
  std::uint64_t cursor = 0, end = 0;
  int stage = 0;  // 0 head, 1 readings, 2 tail, 3 done
  bool first = true;
  std::string out;
  std::size_t sent = 0;

  // More into OUT; false when the window was written over.
  bool refill() {
    out.clear();
    sent = 0;
    if (stage == 0) {
      out = std::move(head);
      stage = 1;
    }
    if (stage == 1) {
      const auto rs = history->since(cursor, std::min<std::uint64_t>(limits::history_piece, end - cursor));
      if (!rs.empty() && rs.front().seq != cursor + 1) return false;
      for (const auto& r : rs) {
        history_reading(out, r, first);
        first = false;
        cursor = r.seq;
      }
      if (rs.empty() || cursor >= end) stage = 2;
    }
    if (stage == 2 && out.empty()) {
      out = history_tail();
      stage = 3;
    }
    return true;
  }

  static ssize_t read(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto& b = *static_cast<HistoryBody*>(cls);
    if (b.sent == b.out.size()) {
      if (b.stage == 3) return MHD_CONTENT_READER_END_OF_STREAM;
      if (!b.refill()) return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const std::size_t n = std::min(max, b.out.size() - b.sent);
    std::memcpy(buf, b.out.data() + b.sent, n);
    b.sent += n;
    return static_cast<ssize_t>(n);
  }
  static void free(void* cls) { delete static_cast<HistoryBody*>(cls); }
};

}  // namespace

MHD_Result Server::Impl::serve_history(MHD_Connection* c) {
  if (const HistoryQuery q = history_query(c); q.any()) return answer_history(c, q, history, coarse, state());
  const auto seconds = history_seconds(seconds_argument(c));
  if (!seconds) return refuse(c, 400, "seconds: expected a whole number\n");
  const std::int64_t window = std::int64_t{*seconds} * 1'000'000'000;
  auto* body = new HistoryBody;
  body->history = &history;
  const readings::State& known = state();
  body->head = history_head(*seconds, known.setup ? &*known.setup : nullptr);
  body->end = history.newest_seq();
  body->cursor = std::min(history.seq_before(window, readings::elapsed_now_ns()), body->end);
  return queue(c, 200, streamed(&HistoryBody::read, body, &HistoryBody::free, "application/json"));
}

MHD_Result Server::Impl::serve_asset(MHD_Connection* c, const Asset& a) {
  Served* s = nullptr;
  for (auto& [asset, one] : served)
    if (asset == &a) s = &one;
  if (!s) {
    const std::string type(a.content_type);
    // A response whose headers could not all be added is not kept: the
    // next request for the file makes it again.
    auto finished = [&](MHD_Response* r) {
      if (r && (!add_common_headers(r) || !(r = with_header(r, "Content-Type", type.c_str())) ||
                !(r = with_header(r, "Vary", "Accept-Encoding")))) {
        if (r) MHD_destroy_response(r);
        return static_cast<MHD_Response*>(nullptr);
      }
      return r;
    };
    Served made;
    made.plain = finished(
        MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_PERSISTENT));
    if (!made.plain) return MHD_NO;
    const std::string packed = gzip(a.body);
    if (!packed.empty() && packed.size() < a.body.size())
      made.gzip = finished(with_header(
          MHD_create_response_from_buffer(packed.size(), const_cast<char*>(packed.data()), MHD_RESPMEM_MUST_COPY),
          "Content-Encoding", "gzip"));
    served.emplace_back(&a, made);
    s = &served.back().second;
  }
  // Range is not looked at: the whole file, 200, every time.
  MHD_Response* r = s->gzip && accepts_gzip(header_or_empty(c, "Accept-Encoding")) ? s->gzip : s->plain;
  return r ? MHD_queue_response(c, 200, r) : MHD_NO;
}

MHD_Result Server::Impl::handle(MHD_Connection* c, const char* url, const char* method, const char* version,
                                std::size_t* upload_size, Request& request) {
  if (MHD_get_connection_info(c, MHD_CONNECTION_INFO_HTTP_STATUS)) {  // answered already: the body dropped
    *upload_size = 0;
    return MHD_YES;
  }
  // The first call brings the headers. What they refuse is answered now,
  // without waiting for a body; the answer to the rest is made at the next
  // call, once any body has gone by (counted, not kept).
  if (!request.headers) {
    request.headers = true;
    const Connections::Entry* e = entry_of(c);
    if (e && e->refusal) return refuse(c, e->refusal, e->refusal_text, true);
    // A NUL in the target as sent: the library reads the target up to it,
    // so "/app.js<NUL>x" would be taken for "/app.js". In the request line
    // as the library keeps it, the target (URL, then its arguments) runs
    // up to the blank before the version.
    if (request.target && version > url && static_cast<std::size_t>(version - url) > request.target_size + 1)
      return refuse(c, 400, "bad request: a NUL in the target\n", true);
    const MHD_ConnectionInfo* size = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const HeaderScan scan = scan_headers(c);
    if ((size && size->header_size > limits::header_bytes) || scan.count > limits::headers)
      return refuse(c, 431, "request headers too large\n", true);
    if (scan.lengths_differ) return refuse(c, 400, "bad request: more than one Content-Length\n", true);
    // A body larger than is ever read: refused before it comes.
    if (scan.lengths && (scan.length.size() > 9 ||
                         std::strtoul(std::string(scan.length).c_str(), nullptr, 10) > limits::body_bytes))
      return refuse(c, 413, "request body too large\n", true);
    // A bad request is closed after its answer; a refused name is not.
    if (const HostRefusal r =
            host_refusal(scan.hosts, scan.host, std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0, loopback);
        r.status)
      return refuse(c, r.status, r.text, r.status == 400);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
      return refuse(c, 405, "", true, "Allow", "GET, HEAD");
    return admit(c, request).value_or(MHD_YES);
  }
  // Back from the password check (the connection was suspended for it).
  // To the library this is still the call with the headers: an answer
  // queued now would close the connection after it, so a request let in
  // is answered at the next call, as it would have been.
  if (request.auth == Request::waiting) {
    if (const auto r = admit(c, request)) return *r;
    return MHD_YES;
  }
  if (*upload_size) {
    request.body += *upload_size;
    *upload_size = 0;
    if (request.body > limits::body_bytes) return refuse(c, 413, "request body too large\n", true);
    return MHD_YES;
  }
  return answer(c, url);
}

MHD_Result Server::Impl::answer(MHD_Connection* c, const char* url) {
  const std::string_view path = url;
  if (path == "/metrics")
    return queue(c, 200,
                 copied(metrics_text(state(), TAMBRIXOLE_VERSION), "text/plain; version=0.0.4; charset=utf-8"));
  if (path == "/api/readings")
    return queue(c, 200, copied(readings_json(state(), TAMBRIXOLE_VERSION), "application/json"));
  if (path == "/api/history") return serve_history(c);
  if (path == "/events") {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!fd || !Streams::prepare(fd->connect_fd)) return MHD_NO;
    MHD_Response* r =
        streams.open(c, fd->connect_fd, MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Last-Event-ID"));
    if (!r) return refuse(c, 503, "too many event streams\n", false, "Retry-After", "10");
    if (!add_common_headers(r)) {
      MHD_destroy_response(r);
      return MHD_NO;
    }
    return queue(c, 200, r);
  }
  // Browsers ask for an icon; the page has none.
  if (path == "/favicon.ico") return queue(c, 204, copied("", nullptr));
  if (const Asset* a = find_asset(path)) return serve_asset(c, *a);
  return refuse(c, 404, "not found\n");
}

// The thread: the library's own events (it is told to use epoll and is run
// from here), the wake-up from stop(), and the timers of the deadline and
// the streams, all in one wait.
void Server::Impl::run() {
  lower_priority();
  if (front) set_config_headers(&front->headers());
  epoll_event events[4];
  while (!stopping.load()) {
    const int timeout = wait_ms();
    const int n = pc::retry_eintr([&] { return epoll_wait(poll_fd, events, 4, timeout); });
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wake_fd) {
        // The count is only a wake-up; an empty one (EAGAIN) was read before.
        std::uint64_t v;
        pc::retry_eintr([&] { return ::read(wake_fd, &v, sizeof v); });
      } else if (front && events[i].data.fd == front->access().wake_fd()) {
        front->access().woken();
      }
    }
    if (stopping.load()) break;
    MHD_run(daemon);
    duties();
  }
  // Suspended streams and password checks are woken so that the library
  // can end them.
  streams.stop();
  if (front) front->access().stop();
  MHD_run(daemon);
}

int Server::Impl::wait_ms() {
  MHD_UNSIGNED_LONG_LONG mhd = 0;
  std::optional<steady::duration> wait;
  if (MHD_get_timeout(daemon, &mhd) == MHD_YES) wait = std::chrono::milliseconds(mhd);
  const auto now = steady::now();
  auto sooner = [&](steady::duration d) {
    if (d < 0s) d = 0s;
    if (!wait || d < *wait) wait = d;
  };
  if (const auto deadline = connections.next_deadline()) sooner(*deadline - now + 1ms);
  if (streams.count() > 0) sooner(stream_tick);
  if (front) sooner(web_config_tick);
  sooner(folded_at + fold_tick - now);
  if (!wait) return -1;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
}

void Server::Impl::duties() {
  const auto now = steady::now();
  std::vector<int> close;
  connections.expire(now, close);
  shut(close);
  streams.tick(now);
  if (front) {
    // A suspended connection that was shut is resumed, or the library
    // would not look at it again.
    front->access().resume_shut([](MHD_Connection* c) {
      const Connections::Entry* e = entry_of(c);
      return e && e->shut;
    });
    // New headers: the answers kept are made again with them.
    if (front->check(now)) {
      for (auto& [a, s] : served) {
        if (s.plain) MHD_destroy_response(s.plain);
        if (s.gzip) MHD_destroy_response(s.gzip);
      }
      served.clear();
    }
  }
  if (now - folded_at >= fold_tick) {
    folded_at = now;
    coarse.fold(history);
  }
  // The read-back has ended: its thread joined, its memory given back.
  if (readback && readback->done()) {
    readback.reset();
    trim_due = true;
  }
  // Freed connection memory goes back to the system once the last
  // connection has gone, so the program's size returns to its level.
  if (trim_due) {
    trim_due = false;
    malloc_trim(0);
  }
}

std::unique_ptr<Server> Server::start(const StartOptions& options) {
  const std::string& host = options.host;
  const int port = options.port;
  // The web config first: its faults are the user's (exit 2), before any
  // socket is bound.
  std::unique_ptr<WebFront> front;
  if (!options.web_config.empty()) front = std::make_unique<WebFront>(options.web_config, options.say);
  auto impl = std::make_unique<Impl>(std::move(front));
  const std::string where = host + ":" + std::to_string(port);
  auto fail = [&](const std::string& why) { return ListenError("cannot listen on " + where + ": " + why); };

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0)
    throw fail(gai_strerror(e));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addrs(found, &freeaddrinfo);
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) throw fail(std::strerror(errno));
  impl->listen_fd = fd;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second program bind the
  // same port and take half the requests.
  int yes = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) throw fail(std::strerror(errno));
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0)
    throw fail(listen_failure_text(errno, port));
  sockaddr_storage actual{};
  socklen_t len = sizeof actual;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &len) != 0) throw fail(std::strerror(errno));
  const int bound_port = ntohs(actual.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port
                                                            : reinterpret_cast<sockaddr_in*>(&actual)->sin_port);
  // Whether Host names are checked goes by the address bound, not by how it
  // was written: "127.1", "LOCALHOST" or another name of this host bind
  // loopback as well.
  impl->loopback = loopback_socket(actual);
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  impl->bound = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound_port);
  impl->exposure = WebFront::exposure(impl->front.get(), impl->loopback, impl->bound);

  Impl* raw = impl.get();
  static MHD_OptionItem no_options[] = {{MHD_OPTION_END, 0, nullptr}};
  impl->daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (impl->front ? impl->front->daemon_flags() : 0u), 0, nullptr,
      nullptr, &Impl::on_access, raw, MHD_OPTION_ARRAY, impl->front ? impl->front->options() : no_options,
      MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(impl->cap + limits::accept_margin), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits::connection_memory, MHD_OPTION_CONNECTION_TIMEOUT, limits::idle_s, MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::on_connection, raw, MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, raw,
      MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_request_line, raw, MHD_OPTION_UNESCAPE_CALLBACK, &Impl::on_unescape,
      raw,
      // Not strict: at 1 the library answers a missing Host itself, with
      // its response head written twice; the Host checks are made here.
      MHD_OPTION_STRICT_FOR_CLIENT, 0, MHD_OPTION_END);
  if (!impl->daemon) throw fail("the HTTP server did not start");
  impl->listen_fd = -1;  // the daemon's now

  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->poll_fd = epoll_create1(EPOLL_CLOEXEC);
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (impl->wake_fd < 0 || impl->poll_fd < 0 || !info) {
    MHD_stop_daemon(impl->daemon);
    throw fail(std::strerror(errno));
  }
  for (int watched : {info->epoll_fd, impl->wake_fd, impl->front ? impl->front->access().wake_fd() : -1}) {
    if (watched < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = watched;
    if (epoll_ctl(impl->poll_fd, EPOLL_CTL_ADD, watched, &ev) != 0) {
      const int e = errno;
      MHD_stop_daemon(impl->daemon);
      throw fail(std::strerror(e));
    }
  }
  // The read-back is the HTTP thread's once that runs: made before it.
  if (!options.record.empty()) impl->readback = std::make_unique<Readback>(options.record, impl->coarse);
  impl->thread = std::thread([raw] { raw->run(); });
  readings::add_sink(raw);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { stop(); }

std::string Server::bound() const { return impl_->bound; }
std::string Server::url() const {
  return std::string(WebFront::scheme(impl_->front.get())) + "://" + impl_->bound + "/";
}
std::string Server::exposure() const { return impl_->exposure; }

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  readings::remove_sink(impl_.get());
  impl_->stopping.store(true);
  // The thread's wait ends on this; an eventfd takes a write of 1 unless
  // its count is near 2^64, which these writes never reach.
  const std::uint64_t one = 1;
  pc::retry_eintr([&] { return ::write(impl_->wake_fd, &one, sizeof one); });
  if (impl_->thread.joinable()) impl_->thread.join();
  // The HTTP thread's no more: a read-back still going is ended here.
  impl_->readback.reset();
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
}

}  // namespace monitor
