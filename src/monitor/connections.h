// connections: the server's account of its TCP connections, for the limits
// the HTTP library does not keep by itself. Used from the server's one
// thread only, so it takes no lock.
//
//   opened(fd, peer, now)  a connection accepted; returns its entry and
//                          adds to CLOSE the sockets to shut down to make
//                          room (see below), the new one among them when
//                          its address has no room left
//   started(c)             a request's line is in on C: it is in progress
//                          (its headers or its body may still be coming)
//   answering(c)           C's answer is queued: the request is over, and
//                          the deadline with it
//   answered(c, now)       the answer went out: the next request must be in
//                          within the deadline from now
//   closed(c)              the library closed C; its entry is freed
//   expire(now, close)     the sockets past their deadline, and those
//                          closed to keep room
//   next_deadline()        when expire() has work next, if ever
//
// The rules, so that nothing a client does holds a connection for longer
// than the deadline, and a scrape always finds room:
// - a whole request, its line, headers and body, must be in within
//   `deadline` of the accept (or of the previous answer on the same
//   connection); past it the connection is closed whatever it sends;
// - at most `per_peer` connections from one address: a new one past that
//   closes the address's oldest idle connection (one with no request in
//   progress and none of its bytes in the kernel), whatever its age, or
//   when it has none, its oldest slow one (`spare` or more since its
//   accept or previous answer, its request still not in). When the address
//   has neither (all of them busy with fresh requests), the new one is
//   kept, up to `per_peer_slack` more, and each of the address's
//   connections that answers a request while it is over its cap is closed
//   instead of kept; past the slack the new one is closed;
// - while `room_at` connections or more are open, the oldest idle one that
//   has waited `spare` or longer is closed, whichever its address, and while
//   `crowded_at` or more are, the oldest idle one that has waited 100 ms
//   (a real client's request is in by then), then the oldest slow ones: a
//   flood of idle or dribbling connections never fills the server's cap,
//   so new connections are always taken from the listen queue at once;
// - past `cap` (a crowd come within 100 ms, or all of them busy) the oldest
//   idle one is closed whatever its age, or when there is none, the new
//   one. The library is let take more than `cap` (the server's margin): at
//   its own limit it stops accepting, and these rules, which run on an
//   accept, could not make room for the newcomers in the listen queue.
// A real client sends its whole request at once, so a scrape that connects
// in the middle of a flood is not taken for one of it.
// Shutting a socket down (SHUT_RDWR) makes the library close it at its next
// look; the entry stays counted in size() until closed(), but no longer
// against `room_at`, `crowded_at` or `cap`.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <vector>

namespace monitor {

class Connections {
 public:
  using clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t per_peer;
    std::size_t per_peer_slack;
    std::size_t room_at;
    std::size_t crowded_at;
    std::size_t cap;  // open and not shut down, at most
    clock::duration deadline;
    clock::duration spare;
  };
  using Peer = std::array<unsigned char, 17>;  // family tag and address
  struct Entry {
    int fd = -1;
    Peer peer{};
    clock::time_point waiting_since;
    bool waiting = false;  // for a request, or for the rest of one: no answer queued
    bool started = false;  // a request's line is in, its answer not queued yet
    bool shut = false;     // shut down, not yet closed by the library
    std::list<Entry*>::iterator in_waiting;
    // Set by the server as the request's line is read: the status it is to
    // be answered with once its headers are in (0: none), and why.
    unsigned refusal = 0;
    const char* refusal_text = "";
  };

  explicit Connections(Limits limits) : limits_(limits) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  Entry* opened(int fd, const sockaddr* peer, clock::time_point now, std::vector<int>& close);
  void started(Entry* c);
  void answering(Entry* c);
  void answered(Entry* c, clock::time_point now, std::vector<int>& close);
  void closed(Entry* c);
  void expire(clock::time_point now, std::vector<int>& close);
  std::optional<clock::time_point> next_deadline() const;
  std::size_t size() const { return count_; }

  static Peer peer_of(const sockaddr* addr);

 private:
  void stop_waiting(Entry* c);
  void wait(Entry* c, clock::time_point now);  // for a request, from NOW
  void shut(Entry* c, std::vector<int>& close);
  void make_room(clock::time_point now, std::vector<int>& close, const Entry* fresh = nullptr);

  Limits limits_;
  std::size_t count_ = 0;
  std::size_t shut_ = 0;                  // of count_, shut down and not yet closed
  std::list<Entry*> waiting_;             // oldest first
  std::map<Peer, std::size_t> per_peer_;  // open and not shut down, per address
};

}  // namespace monitor
