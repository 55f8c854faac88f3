/*
 * Keeps count of open connections and picks the sockets to shut down when a deadline passes or
 * room runs short. An entry is on the waiting list only while the headers of a request are
 * awaited, and the list runs from oldest to newest. Victims are only added to `close` here, for
 * the caller to shut down; the entry lives on until closed() frees it.
 */
#include "connections.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace monitor {

// The family tag keeps IPv4 and IPv6 keys apart, and bytes past the address stay zero so that
// equal addresses compare equal. The port is left out: all of a host's connections share one key.
Connections::Peer Connections::peer_of(const sockaddr* addr) {
  Peer p{};
  if (!addr) return p;
  if (addr->sa_family == AF_INET) {
    p[0] = 4;
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    std::memcpy(&p[1], &in->sin_addr, sizeof in->sin_addr);
  } else if (addr->sa_family == AF_INET6) {
    p[0] = 6;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    std::memcpy(&p[1], &in6->sin6_addr, sizeof in6->sin6_addr);
  }
  return p;
}

namespace {
// Bytes of its request in the kernel, not yet read by the library: a
// connection with some is about to be served, not idle.
bool has_unread(const Connections::Entry* c) {
  int n = 0;
  return c->fd >= 0 && ::ioctl(c->fd, FIONREAD, &n) == 0 && n > 0;
}
}  // namespace

void Connections::stop_waiting(Entry* c) {
  if (!c->waiting) return;
  waiting_.erase(c->in_waiting);
  c->waiting = false;
}

void Connections::shut(Entry* c, std::vector<int>& close) {
  stop_waiting(c);
  if (c->shut) return;
  c->shut = true;
  ++shut_;
  close.push_back(c->fd);
}

Connections::Entry* Connections::opened(int fd, const sockaddr* peer, clock::time_point now,
                                        std::vector<int>& close) {
  auto* c = new Entry;
  c->fd = fd;
  c->peer = peer_of(peer);
  std::size_t& of_peer = per_peer_[c->peer];
  if (of_peer >= limits_.per_peer) {
    Entry* oldest = nullptr;
    for (Entry* w : waiting_) {
      // The list is oldest first, so once one entry is too young all later ones are too.
      if (now - w->waiting_since < limits_.spare) break;
      if (w->peer == c->peer && !has_unread(w)) {
        oldest = w;
        break;
      }
    }
    shut(oldest ? oldest : c, close);
  }
  ++of_peer;
  ++count_;
  if (!c->shut) answered(c, now);
  make_room(now, close);
  return c;
}

void Connections::request(Entry* c) { stop_waiting(c); }

void Connections::answered(Entry* c, clock::time_point now) {
  if (c->shut) return;
  stop_waiting(c);
  c->waiting_since = now;
  // Appending keeps the list sorted by waiting_since as long as `now` never goes back; the early
  // breaks and front() checks rely on that.
  c->in_waiting = waiting_.insert(waiting_.end(), c);
  c->waiting = true;
}

void Connections::make_room(clock::time_point now, std::vector<int>& close) {
  auto it = waiting_.begin();
  while (it != waiting_.end() && count_ - shut_ >= limits_.room_at) {
    // Step on before shutting: shut() erases this entry's node, which would invalidate the
    // iterator.
    Entry* w = *it++;
    // With room_at 100, crowded_at 120 and 110 live, only entries that waited `spare` are shut,
    // until 99 remain.
    if (count_ - shut_ < limits_.crowded_at && now - w->waiting_since < limits_.spare) break;
    if (!has_unread(w)) shut(w, close);
  }
}

void Connections::closed(Entry* c) {
  stop_waiting(c);
  // A shut entry is in both counts, so both must drop to keep count_ - shut_ the number of live
  // ones.
  if (c->shut) --shut_;
  const auto it = per_peer_.find(c->peer);
  if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  --count_;
  delete c;
}

void Connections::expire(clock::time_point now, std::vector<int>& close) {
  while (!waiting_.empty() && now - waiting_.front()->waiting_since >= limits_.header_deadline)
    shut(waiting_.front(), close);
  make_room(now, close);
}

std::optional<Connections::clock::time_point> Connections::next_deadline() const {
  if (waiting_.empty()) return std::nullopt;
  const auto since = waiting_.front()->waiting_since;
  return since + (count_ - shut_ >= limits_.room_at ? limits_.spare : limits_.header_deadline);
}

}  // namespace monitor
