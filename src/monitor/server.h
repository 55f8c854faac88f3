// monitor: the program's state over HTTP, from one thread of its own.
//
//   Server::start(options)  binds now, before anything is drawn, and
//                    serves from its own thread; throws ListenError (one
//                    line: the address and the reason, e.g. in use), or
//                    ConfigError for a web config it cannot take (one line:
//                    the file, the line, the fix).
//   Server::start(host, port)  the same, plain HTTP, no record read back
//                    Registers itself as a readings sink.
//   bound()          the address actually bound, "127.0.0.1:9750"
//   url()            the page's address, "https://127.0.0.1:9750/" under TLS
//   exposure()       the start's warning when the server is reachable
//                    beyond loopback without both TLS and a password (the
//                    readings served unencrypted or to anyone), else empty
//   stop()           closes the socket and ends its thread, bounded;
//                    idempotent, also done by the destructor
//
// Read-only: no request can send anything to the instrument or change the
// program's state.
//   GET /metrics              Prometheus text format 0.0.4
//   GET /api/readings         setup record, phase, latest reading per channel
//   GET /api/history?seconds=N  readings of the last N seconds
//   GET /events               Server-Sent Events, one per reading
//   GET /                     the live page, built into the binary
// With a web config (options.web_config, web_front.h) every one of them is
// served over TLS when it says so, needs a user's password when it has
// users (401 without, 429 for an address that failed too often), and
// carries its headers.
//
// One event-driven thread serves every connection (the HTTP library's own
// loop, with the timers below beside it), so a connection costs memory, never
// a thread, and a connection whose request has not arrived holds nothing but
// its buffer. The bounds, whatever clients do, are in `limits`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "start_options.h"

namespace monitor {

namespace limits {
using namespace std::chrono_literals;
// Connections served at once (fewer when the descriptor limit is low), at
// most this many from one address (a few more while all of that address's
// are busy: see connections.h).
inline constexpr std::size_t connections = 512;
// Under TLS each connection also holds a session and its record buffers:
// some 40 KiB once its handshake is done (4.6 KiB for a plain idle one),
// so fewer are served at once and the cap's worst case stays well inside
// the program's memory bound.
inline constexpr std::size_t tls_connections = 256;
inline constexpr std::size_t per_peer = 128;
inline constexpr std::size_t per_peer_slack = 16;
// From 3/4 of the cap on, the oldest idle connection that has waited a
// second or more is closed, from 15/16 on the oldest idle one, so idle
// connections never fill the cap (see connections.h).
inline constexpr std::size_t room_at(std::size_t cap) { return cap * 3 / 4; }
inline constexpr std::size_t crowded_at(std::size_t cap) { return cap * 15 / 16; }
inline constexpr auto spare = 1s;
// The library is let hold this many more than the cap: the connections shut
// down and not closed yet, and the newcomers of one run, whom the rules
// above close to keep the cap. At its own limit it would stop accepting,
// and a scrape would wait in the listen queue until a deadline closed some.
inline constexpr std::size_t accept_margin = 32;
// Memory a connection's request may take (the library's per-connection
// pool): the request line and headers, at most `header_bytes` of them
// (431 and close past that) and at most `headers` header lines; at most
// `query_parameters` arguments in the request's target (414 past that).
inline constexpr std::size_t connection_memory = 32 * 1024;
inline constexpr std::size_t header_bytes = 16 * 1024;
inline constexpr std::size_t headers = 64;
inline constexpr std::size_t query_parameters = 64;
// A request body (none is needed) is read and thrown away up to this size;
// a larger Content-Length gets 413 and close once the headers are in, and
// so does a chunked body that grows past it.
inline constexpr std::size_t body_bytes = 1024;
// A whole request, body included, must be in within this of the accept
// (or of the previous answer on the connection), or the connection is
// closed whatever it sends; an idle connection is closed after `idle`, and
// so is one whose answer the client has not taken for as long.
inline constexpr auto request_deadline = 5s;
inline constexpr unsigned idle_s = 5;
// Event streams at once (a 17th drops the oldest, whose page reconnects
// and fills its gap from the history); a stream more than `behind`
// readings behind the newest is dropped. Its socket's send buffer is kept
// small, so a client that stops reading is soon that far behind.
inline constexpr int event_streams = 16;
inline constexpr std::uint64_t behind = 2048;
inline constexpr int stream_send_buffer = 16 * 1024;
// /api/history?seconds=N: 1..history_max_s, default history_default_s,
// sent in pieces of `history_piece` readings straight from the ring.
inline constexpr int history_default_s = 600;
inline constexpr int history_max_s = 3600;
inline constexpr std::size_t history_piece = 128;
}  // namespace limits

class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Server {
 public:
  static std::unique_ptr<Server> start(const StartOptions& options);
  static std::unique_ptr<Server> start(const std::string& host, int port) {
    StartOptions options;
    options.host = host;
    options.port = port;
    return start(options);
  }
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string bound() const;
  std::string url() const;
  std::string exposure() const;
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace monitor
