#include "connections.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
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

namespace {
using namespace std::chrono_literals;
// A real client's request follows its connect within this.
constexpr auto just_accepted = 100ms;
// Nothing of a request in progress: a connection that gives least when
// closed.
bool idle(const Connections::Entry* c) { return c->waiting && !c->started && !has_unread(c); }
}  // namespace

void Connections::shut(Entry* c, std::vector<int>& close) {
  stop_waiting(c);
  if (c->shut) return;
  c->shut = true;
  ++shut_;
  if (const auto it = per_peer_.find(c->peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  close.push_back(c->fd);
}

Connections::Entry* Connections::opened(int fd, const sockaddr* peer, clock::time_point now,
                                        std::vector<int>& close) {
  auto* c = new Entry;
  c->fd = fd;
  c->peer = peer_of(peer);
  ++count_;
  const std::size_t of_peer = per_peer_[c->peer]++;
  if (of_peer >= limits_.per_peer) {
    Entry* oldest = nullptr;
    Entry* slow = nullptr;
    for (Entry* w : waiting_) {
      if (w->peer != c->peer) continue;
      if (idle(w)) {
        oldest = w;
        break;
      }
      if (!slow && now - w->waiting_since >= limits_.spare) slow = w;
    }
    if (oldest || slow)
      shut(oldest ? oldest : slow, close);
    else if (of_peer >= limits_.per_peer + limits_.per_peer_slack)
      shut(c, close);
  }
  if (!c->shut) wait(c, now);
  make_room(now, close, c);
  // Past the cap (a crowd come within just_accepted, or busy): the oldest
  // idle one whatever its age, or else the new one.
  if (!c->shut && count_ - shut_ > limits_.cap) {
    const auto it =
        std::find_if(waiting_.begin(), waiting_.end(), [&](const Entry* w) { return w != c && idle(w); });
    shut(it != waiting_.end() ? *it : c, close);
  }
  return c;
}

void Connections::started(Entry* c) { c->started = true; }

void Connections::answering(Entry* c) {
  c->started = false;
  stop_waiting(c);
}

void Connections::answered(Entry* c, clock::time_point now, std::vector<int>& close) {
  if (c->shut) return;
  c->started = false;
  // An address over its cap gives back the connections it is done with.
  if (const auto it = per_peer_.find(c->peer); it != per_peer_.end() && it->second > limits_.per_peer) {
    shut(c, close);
    return;
  }
  wait(c, now);
}

void Connections::wait(Entry* c, clock::time_point now) {
  stop_waiting(c);
  c->waiting_since = now;
  c->in_waiting = waiting_.insert(waiting_.end(), c);
  c->waiting = true;
}

void Connections::make_room(clock::time_point now, std::vector<int>& close, const Entry* fresh) {
  auto it = waiting_.begin();
  while (it != waiting_.end() && count_ - shut_ >= limits_.room_at) {
    Entry* w = *it++;
    if (now - w->waiting_since < limits_.spare) break;
    if (idle(w)) shut(w, close);
  }
  // Crowded: the oldest idle ones whatever their age, and the slow ones, a
  // second or more on their request (a real client's is in at once; each
  // would be closed at its deadline anyway), oldest first; never FRESH,
  // the connection just taken, nor one whose request may still be on its
  // way from the client's connect.
  for (it = waiting_.begin(); it != waiting_.end() && count_ - shut_ >= limits_.crowded_at;) {
    Entry* w = *it++;
    const auto waited = now - w->waiting_since;
    if (w != fresh && ((waited >= just_accepted && idle(w)) || waited >= limits_.spare)) shut(w, close);
  }
}

void Connections::closed(Entry* c) {
  stop_waiting(c);
  if (c->shut) {
    --shut_;
  } else if (const auto it = per_peer_.find(c->peer); it != per_peer_.end() && --it->second == 0) {
    per_peer_.erase(it);
  }
  --count_;
  delete c;
}

void Connections::expire(clock::time_point now, std::vector<int>& close) {
  while (!waiting_.empty() && now - waiting_.front()->waiting_since >= limits_.deadline)
    shut(waiting_.front(), close);
  make_room(now, close);
}

std::optional<Connections::clock::time_point> Connections::next_deadline() const {
  if (waiting_.empty()) return std::nullopt;
  const auto since = waiting_.front()->waiting_since;
  return since + (count_ - shut_ >= limits_.room_at ? limits_.spare : limits_.deadline);
}

}  // namespace monitor
