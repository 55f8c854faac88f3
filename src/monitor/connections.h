// connections: the server's account of its TCP connections, for the limits
// the HTTP library does not keep by itself. Used from the server's one
// thread only, so it takes no lock.
//
//   opened(fd, peer, now)  a connection accepted; returns its entry and
//                          adds to CLOSE the sockets to shut down to make
//                          room (see below), the new one among them when
//                          its peer has no room left
//   request(c)             the headers of a request on C are in: no
//                          deadline until that request is answered
//   answered(c, now)       the answer went out: the next request's headers
//                          must be in within the deadline from now
//   closed(c)              the library closed C; its entry is freed
//   expire(now, close)     the sockets whose headers are late, and those
//                          closed to keep room
//   next_deadline()        when expire() has work next, if ever
//
// The rules, so that nothing a client does holds more than one connection's
// memory for longer than the deadline, and a scrape always finds room:
// - a request's headers must be complete within `header_deadline` of the
//   accept (or of the previous answer on the same connection);
// - at most `per_peer` connections from one address: a new one past that
//   closes that address's oldest connection that has waited `spare` or
//   longer for its headers, or, when it has none, is itself closed;
// - while `room_at` connections or more are open, the oldest one that has
//   waited `spare` or longer for its headers is closed, whichever its
//   address, and while `crowded_at` or more are, the oldest waiting one
//   whatever its age: a flood of idle connections never fills the server's
//   cap, so new connections are always taken from the listen queue at once.
// Below `crowded_at` a connection younger than `spare` is not closed to
// make room, and one whose request bytes wait in the kernel never is: a
// real client sends its request at once, so a scrape that connects in the
// middle of a flood is not taken for one of it.
// Shutting a socket down (SHUT_RDWR) makes the library close it at its next
// look; the entry stays counted until closed().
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
    std::size_t room_at;
    std::size_t crowded_at;
    clock::duration header_deadline;
    clock::duration spare;
  };
  using Peer = std::array<unsigned char, 17>;  // family tag and address
  struct Entry {
    int fd = -1;
    Peer peer{};
    clock::time_point waiting_since;
    bool waiting = false;    // for a request's headers
    bool shut = false;       // shut down, not yet closed by the library
    std::list<Entry*>::iterator in_waiting;
  };

  explicit Connections(Limits limits) : limits_(limits) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  Entry* opened(int fd, const sockaddr* peer, clock::time_point now, std::vector<int>& close);
  void request(Entry* c);
  void answered(Entry* c, clock::time_point now);
  void closed(Entry* c);
  void expire(clock::time_point now, std::vector<int>& close);
  std::optional<clock::time_point> next_deadline() const;
  std::size_t size() const { return count_; }

  static Peer peer_of(const sockaddr* addr);

 private:
  void stop_waiting(Entry* c);
  void shut(Entry* c, std::vector<int>& close);
  void make_room(clock::time_point now, std::vector<int>& close);

  Limits limits_;
  std::size_t count_ = 0;
  std::size_t shut_ = 0;  // of count_, shut down and not yet closed
  std::list<Entry*> waiting_;  // oldest first
  std::map<Peer, std::size_t> per_peer_;
};

}  // namespace monitor
