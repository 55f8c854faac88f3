/*
 * Feeds server-sent events to libmicrohttpd through its content-reader callback. open() ties a
 * Stream to a response, which then calls read() for bytes and free() at its end. read() hands out
 * the stream's buffer, has fill() load it again from the history, and suspends the connection when
 * that yields nothing; tick() and stop() resume it. The stream list and flags have no lock, so
 * these calls belong on one thread.
 */
#include "streams.h"

#include <sys/socket.h>

#include <cstring>

#include "json.h"
#include "readings.h"
#include "request_values.h"
#include "server.h"

namespace monitor {

namespace {
using namespace std::chrono_literals;
constexpr auto heartbeat = 15s;
constexpr std::size_t readings_per_write = 256;
}  // namespace

bool Streams::prepare(int fd) {
  const int size = limits::stream_send_buffer;
  return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

MHD_Response* Streams::open(MHD_Connection* c, int fd, const char* last_event_id) {
  // At the cap the oldest stream gives way: its page reconnects after
  // Last-Event-ID and takes what it missed from the history, so a new page
  // always gets its stream.
  std::size_t live = 0;
  // Dropped streams stay in open_ until the library frees them, so they don't count. With 16 live,
  // one goes and the new stream makes 16 again.
  for (const Stream* o : open_) live += !o->dropped;
  for (auto it = open_.begin(); live >= static_cast<std::size_t>(limits::event_streams) && it != open_.end(); ++it)
    if (!(*it)->dropped) {
      drop(**it);
      --live;
    }
  auto* s = new Stream;
  s->owner = this;
  s->connection = c;
  s->fd = fd;
  s->cursor = stream_start(last_event_id ? last_event_id : "", history_.newest_seq());
  s->last_write = s->last_taken = clock::now();
  MHD_Response* r =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &Streams::read, s, &Streams::free);
  if (!r) {
    delete s;
    return nullptr;
  }
  // This must come before any destroy of the response, because free() erases by this position.
  s->in_open = open_.insert(open_.end(), s);
  if (MHD_add_response_header(r, "Content-Type", "text/event-stream") != MHD_YES ||
      MHD_add_response_header(r, "X-Accel-Buffering", "no") != MHD_YES) {
    MHD_destroy_response(r);  // frees S
    return nullptr;
  }
  return r;
}

void Streams::fill(Stream& s, clock::time_point now) {
  s.out.clear();
  s.sent = 0;
  if (!s.opened) {
    s.out += "retry: 2000\n\n";
    s.opened = true;
  }
  const int phase = static_cast<int>(readings::current_phase());
  if (phase != s.phase) {
    s.phase = phase;
    s.out += "event: phase\ndata: {\"phase\":\"";
    s.out += readings::phase_name(static_cast<readings::Phase>(phase));
    s.out += "\"}\n\n";
  }
  const std::uint64_t newest = history_.newest_seq();
  // The first test keeps the unsigned subtraction from wrapping. With newest at 3000, cursor 952
  // is 2048 behind and stays; 951 is dropped.
  if (newest > s.cursor && newest - s.cursor > limits::behind) {
    s.dropped = true;
    return;
  }
  for (const auto& r : history_.since(s.cursor, readings_per_write)) {
    // After cursor 10, a reading 12 means 11 is gone. Cursor 0 may start at any number.
    if (r.seq != s.cursor + 1 && s.cursor != 0) {  // written over
      s.dropped = true;
      return;
    }
    s.cursor = r.seq;
    s.out += "id: " + std::to_string(r.seq) + "\ndata: ";
    s.out += reading_json(r);
    s.out += "\n\n";
  }
  if (s.out.empty() && now - s.last_write >= heartbeat) s.out = ": heartbeat\n\n";
  if (!s.out.empty()) s.last_write = now;
}

ssize_t Streams::read(void* cls, std::uint64_t, char* buf, std::size_t max) {
  Stream& s = *static_cast<Stream*>(cls);
  if (s.owner->stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
  const auto now = clock::now();
  // fill() clears the buffer, so it must wait until all is taken: 300 bytes with a max of 200 go
  // out as 200, then 100, then a refill.
  if (s.sent == s.out.size() && !s.dropped) s.owner->fill(s, now);
  if (s.dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (s.sent == s.out.size()) {
    // Nothing to send: out of the library's loop until tick() finds more.
    s.suspended = true;
    MHD_suspend_connection(s.connection);
    return 0;
  }
  const std::size_t n = std::min(max, s.out.size() - s.sent);
  std::memcpy(buf, s.out.data() + s.sent, n);
  s.sent += n;
  s.last_taken = now;
  return static_cast<ssize_t>(n);
}

void Streams::free(void* cls) {
  Stream* s = static_cast<Stream*>(cls);
  s->owner->open_.erase(s->in_open);
  delete s;
}

void Streams::resume(Stream& s) {
  if (!s.suspended) return;
  s.suspended = false;
  MHD_resume_connection(s.connection);
}

void Streams::drop(Stream& s) {
  if (!s.dropped) {
    s.dropped = true;
    // This only shuts the socket down; closing the descriptor stays with the library.
    if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  }
  resume(s);
}

void Streams::tick(clock::time_point now) {
  const std::uint64_t newest = history_.newest_seq();
  const int phase = static_cast<int>(readings::current_phase());
  for (Stream* s : open_) {
    // A suspended stream is spared the idle test, since its last_taken stands still while there is
    // nothing to send.
    if (s->dropped || (newest > s->cursor && newest - s->cursor > limits::behind) ||
        (!s->suspended && now - s->last_taken >= std::chrono::seconds(limits::idle_s))) {
      drop(*s);
    } else if (s->suspended && (newest != s->cursor || phase != s->phase || now - s->last_write >= heartbeat)) {
      resume(*s);
    }
  }
}

void Streams::stop() {
  // Set before the resumes, so that read() ends a woken stream instead of suspending it again.
  stopping_ = true;
  for (Stream* s : open_) resume(*s);
}

}  // namespace monitor
