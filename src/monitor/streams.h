// streams: the /events answers, one per client, read straight from the
// history ring on the server's thread: the program's thread does nothing
// per client.
//
//   prepare(fd)                 gives a stream's socket its small send
//                               buffer (see below); false when the socket
//                               takes no option, and the connection is to
//                               be closed, not made a stream that could
//                               not be found out when its client stops
//   open(c, fd, last_event_id)  the answer for a new stream (nullptr when
//                               it cannot be made); with
//                               limits::event_streams open, the oldest is
//                               dropped for it
//   tick(now)                   every 100 ms: wakes the streams that have
//                               something to send, drops the ones too far
//                               behind
//   stop()                      every stream ends at its next write; the
//                               waiting ones are woken for that
//   count()                     streams open, dropped ones not yet ended
//                               included
//
// A stream starts after the newest reading (or after Last-Event-ID, when
// the browser reconnects and that reading is still held), so the page's
// history and its events meet without a gap. It is written as
//   retry: 2000            once, first
//   event: phase           data: {"phase":"acquiring"}, at each change
//   id: SEQ                data: {reading}, one per reading
//   : heartbeat            after 15 s of nothing else
// each followed by an empty line. A stream with nothing to send is
// suspended (it takes no time from the thread) until tick() finds more. A
// stream more than limits::behind readings behind the newest, or whose
// client took nothing for limits::idle_s, is dropped: its socket's send
// buffer is small, so a client that stops reading is soon found out.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <string>

#include "history.h"

namespace monitor {

class Streams {
 public:
  using clock = std::chrono::steady_clock;
  explicit Streams(const readings::History& history) : history_(history) {}
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  static bool prepare(int fd);
  MHD_Response* open(MHD_Connection* c, int fd, const char* last_event_id);
  void tick(clock::time_point now);
  void stop();
  std::size_t count() const { return open_.size(); }

 private:
  struct Stream {
    Streams* owner = nullptr;
    MHD_Connection* connection = nullptr;
    int fd = -1;
    std::uint64_t cursor = 0;
    int phase = -1;
    bool opened = false;
    bool suspended = false;
    bool dropped = false;
    clock::time_point last_write, last_taken;
    std::string out;
    std::size_t sent = 0;
    std::list<Stream*>::iterator in_open;
  };
  static ssize_t read(void* cls, std::uint64_t, char* buf, std::size_t max);
  static void free(void* cls);
  void fill(Stream& s, clock::time_point now);
  void drop(Stream& s);
  void resume(Stream& s);

  const readings::History& history_;
  std::list<Stream*> open_;
  bool stopping_ = false;
};

}  // namespace monitor
