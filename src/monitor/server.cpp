#include "server.h"

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "assets.h"
#include "exposition.h"
#include "history.h"
#include "host_check.h"
#include "json.h"
#include "readings.h"

#ifndef TAMBRIXOLE_VERSION
#define TAMBRIXOLE_VERSION "unknown"
#endif

namespace monitor {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Capacity: 80 connections are served at once, each on its own worker; more
// wait their turn in the order they came. At most 16 of the 80 are event
// streams, so 64 workers are always left for /metrics and the rest.
constexpr int max_event_streams = 16;
constexpr int max_connections = max_event_streams + 64;
// Connections: a request must arrive within 5 s, a response leave within
// 5 s, and an idle keep-alive connection is closed after 5 s.
constexpr time_t io_timeout_s = 5;
constexpr std::size_t keep_alive_requests = 20;
constexpr std::size_t max_headers = 64;
constexpr std::size_t max_body = 1024;
// Event streams: looked at every 100 ms (a few readings at a time at the
// line's full rate), a comment after 15 s of silence, and
// a client more than 2048 readings behind is dropped.
constexpr auto stream_poll = 100ms;
constexpr auto heartbeat = 15s;
constexpr std::uint64_t max_behind = 2048;
constexpr std::size_t readings_per_write = 256;
// /api/history?seconds=N
constexpr int history_default_s = 600;
constexpr int history_max_s = 3600;
// An hour of history is about 14 MB of JSON: at most this many are built at
// once, the other requests wait for their turn, so memory stays bounded.
constexpr int history_builds = 4;
// Snapshots of the readings are shared by requests within this age, so a
// flood of requests takes the program's lock no more often than this.
constexpr auto snapshot_age = 10ms;

const char* const security_policy = "default-src 'self'";

// The HTTP threads run at a lower priority than the program's own: on a
// busy machine the receive path and the monitor loop get the CPU first.
constexpr int http_nice = 10;
void lower_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), http_nice); }

// The workers, one connection each; connections beyond them wait in the
// order they came.
class Workers : public httplib::TaskQueue {
 public:
  explicit Workers(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard guard(mutex_);
      jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    lower_priority();
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to serve
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// N from "seconds=N": digits only; clamped to 1..history_max_s.
std::optional<int> history_seconds(const httplib::Request& req) {
  if (!req.has_param("seconds")) return history_default_s;
  const std::string v = req.get_param_value("seconds");
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long n = std::stol(v);
  return static_cast<int>(std::clamp<long>(n, 1, history_max_s));
}

}  // namespace

struct Server::Impl : readings::Sink {
  httplib::Server http;
  readings::History history;
  std::thread thread;
  std::string bound;
  bool loopback = false;
  std::atomic<bool> stopping{false};
  std::atomic<int> streams{0};
  std::counting_semaphore<history_builds> history_turn{history_builds};
  bool stopped = false;

  std::mutex snapshot_mutex;
  std::shared_ptr<const readings::State> snapshot;
  steady::time_point snapshot_time;

  void on_reading(const readings::Reading& r, const readings::Setup*) override { history.push(r); }

  std::shared_ptr<const readings::State> state() {
    std::lock_guard guard(snapshot_mutex);
    const auto now = steady::now();
    if (!snapshot || now - snapshot_time >= snapshot_age) {
      snapshot = std::make_shared<const readings::State>(readings::snapshot());
      snapshot_time = now;
    }
    return snapshot;
  }

  void routes();
  void serve_events(const httplib::Request& req, httplib::Response& res);
};

void Server::Impl::routes() {
  http.new_task_queue = [] { return new Workers(max_connections); };
  // Headers and body go out in separate writes: without this, Nagle and
  // the client's delayed ACK hold each response up by tens of milliseconds.
  http.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // lets a second program bind the same port and take half the requests.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_read_timeout(io_timeout_s, 0);
  http.set_write_timeout(io_timeout_s, 0);
  http.set_keep_alive_timeout(io_timeout_s);
  http.set_keep_alive_max_count(keep_alive_requests);
  http.set_payload_max_length(max_body);
  http.set_default_headers({
      {"Content-Security-Policy", security_policy},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  });

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.headers.size() > max_headers) {
      res.status = 431;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (loopback && !host_allowed(req.get_header_value("Host"))) {
      res.status = 403;
      res.set_content("refused: not a loopback Host\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics_text(*state(), TAMBRIXOLE_VERSION),
                    "text/plain; version=0.0.4; charset=utf-8");
  });
  http.Get("/api/readings", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(readings_json(*state(), TAMBRIXOLE_VERSION), "application/json");
  });
  http.Get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
    const auto seconds = history_seconds(req);
    if (!seconds) {
      res.status = 400;
      res.set_content("seconds: expected a whole number\n", "text/plain; charset=utf-8");
      return;
    }
    history_turn.acquire();
    struct turn {
      std::counting_semaphore<history_builds>& s;
      ~turn() { s.release(); }
    } held{history_turn};
    const auto rs = history.last_seconds(std::int64_t{*seconds} * 1'000'000'000,
                                         readings::elapsed_now_ns());
    const auto known = state();
    res.set_content(history_json(rs, *seconds, known->setup ? &*known->setup : nullptr), "application/json");
  });
  http.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    serve_events(req, res);
  });
  // Browsers ask for an icon; the page has none.
  http.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  http.Get(R"(/[A-Za-z0-9._-]*)", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* a = find_asset(req.path);
    if (!a) {
      res.status = 404;
      return;
    }
    res.set_content(a->body.data(), a->body.size(), std::string(a->content_type).c_str());
  });
}

// One stream per client, read straight from the history ring: the program's
// thread does nothing per client. The stream starts after the newest reading
// (or after Last-Event-ID when the browser reconnects and that is still
// held), so the page's history and its events meet without a gap.
void Server::Impl::serve_events(const httplib::Request& req, httplib::Response& res) {
  if (streams.fetch_add(1) >= max_event_streams) {
    streams.fetch_sub(1);
    res.status = 503;
    res.set_header("Retry-After", "10");
    res.set_content("too many event streams\n", "text/plain; charset=utf-8");
    return;
  }
  struct Stream {
    std::uint64_t cursor = 0;
    steady::time_point last_write = steady::now();
    int phase = -1;
    bool opened = false;
  };
  auto stream = std::make_shared<Stream>();
  stream->cursor = history.newest_seq();
  if (req.has_header("Last-Event-ID")) {
    const std::string id = req.get_header_value("Last-Event-ID");
    if (!id.empty() && id.size() < 20 && id.find_first_not_of("0123456789") == std::string::npos) {
      const std::uint64_t from = std::stoull(id);
      if (from <= stream->cursor && stream->cursor - from <= max_behind) stream->cursor = from;
    }
  }
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->opened) {
          out += "retry: 2000\n\n";
          stream->opened = true;
        }
        const int phase = static_cast<int>(readings::current_phase());
        if (phase != stream->phase) {
          stream->phase = phase;
          out += "event: phase\ndata: {\"phase\":\"";
          out += readings::phase_name(static_cast<readings::Phase>(phase));
          out += "\"}\n\n";
        }
        const std::uint64_t newest = history.newest_seq();
        if (newest > stream->cursor && newest - stream->cursor > max_behind) return false;
        for (const auto& r : history.since(stream->cursor, readings_per_write)) {
          if (r.seq != stream->cursor + 1 && stream->cursor != 0) return false;  // written over
          stream->cursor = r.seq;
          out += "id: " + std::to_string(r.seq) + "\ndata: ";
          out += reading_json(r);
          out += "\n\n";
        }
        const auto now = steady::now();
        if (out.empty() && now - stream->last_write >= heartbeat) out = ": heartbeat\n\n";
        if (!out.empty()) {
          if (!sink.write(out.data(), out.size())) return false;
          stream->last_write = now;
        }
        // A client that went away shows as a failed write: at the next
        // reading, or at the next heartbeat.
        if (stopping.load()) return false;
        std::this_thread::sleep_for(stream_poll);
        return !stopping.load();
      },
      [this](bool) { streams.fetch_sub(1); });
}

std::unique_ptr<Server> Server::start(const std::string& host, int port) {
  auto impl = std::make_unique<Impl>();
  impl->loopback = loopback_address(host);
  impl->routes();
  const std::string where = host + ":" + std::to_string(port);
  errno = 0;
  int actual = port;
  bool ok;
  if (port == 0) {
    actual = impl->http.bind_to_any_port(host);
    ok = actual > 0;
  } else {
    ok = impl->http.bind_to_port(host, port);
  }
  if (!ok) {
    const int err = errno;
    throw ListenError("cannot listen on " + where + ": " +
                      (err ? std::strerror(err) : "cannot bind that address"));
  }
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  impl->bound = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(actual);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    lower_priority();
    raw->http.listen_after_bind();
  });
  // stop() only reaches a server that is running: wait for it (bounded).
  for (int i = 0; i < 2000 && !raw->http.is_running(); ++i) std::this_thread::sleep_for(1ms);
  readings::add_sink(raw);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { stop(); }

std::string Server::bound() const { return impl_->bound; }

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  readings::remove_sink(impl_.get());
  impl_->stopping.store(true);
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace monitor
