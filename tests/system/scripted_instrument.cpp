/*
 * Plays the instrument's end of a serial line on a pty, answering from a thread that the
 * constructor starts. That thread cuts incoming bytes into frames, records each valid payload
 * under the mutex, then replies, so a test can see a command before its answer is out.
 */
#include "scripted_instrument.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "config.h"
#include "line.h"
#include "process.h"
#include "setup_record.h"

namespace systest {

std::string framed(const std::string& payload) { return sim::frame(payload) + "\r\n"; }

std::string data_line(int channel, double kelvin, double hertz) {
  char text[64];
  // Fields are padded to fixed widths: channel 3, 4.18 and 1000 give "D 03   4.18 1000.000".
  std::snprintf(text, sizeof text, "D %02d %6.2f %8.3f", channel, kelvin, hertz);
  return framed(text);
}

void take_frames(std::string& partial, const char* buf, std::size_t n,
                 const std::function<void(const std::string&)>& on_payload) {
  for (std::size_t i = 0; i < n; ++i) {
    if (buf[i] != '\r') {
      partial += buf[i];
      continue;
    }
    // A frame failing its check is dropped unanswered; an unfinished one stays in partial for the
    // next read.
    if (const auto payload = sim::frame_payload(partial)) on_payload(*payload);
    partial.clear();
  }
}

ScriptedInstrument::ScriptedInstrument(InstrumentScript script)
    // Never blocks, so a test that ends while the program is not reading
    // does not hang on a full pty.
    : script_(std::move(script)), pty_({.raw = true, .nonblocking_master = true}) {
  if (pty_.path.empty()) return;
  thread_ = std::thread([this] { serve(); });
}

ScriptedInstrument::~ScriptedInstrument() {
  // Set before the join, since both serve() and a send() stuck on a full pty leave their loops on
  // it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ScriptedInstrument::received() const {
  std::lock_guard guard(mutex_);
  return received_;
}

bool ScriptedInstrument::wait_received(const std::string& payload) const {
  return wait_until([&] {
    const auto rx = received();
    return std::find(rx.begin(), rx.end(), payload) != rx.end();
  });
}

bool ScriptedInstrument::all_taken() const {
  int queued = -1;
  // Counts bytes written to the master but still unread on the slave; a failed ioctl counts as not
  // taken.
  return ::ioctl(pty_.slave, FIONREAD, &queued) == 0 && queued == 0;
}

void ScriptedInstrument::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = ::write(pty_.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{pty_.master, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
}

void ScriptedInstrument::reply(const std::string& payload) {
  if (payload == "?") return send(framed("!"));
  // The literal is split because D is a hex digit and would extend the \x1b escape.
  if (payload ==
      "\x1b"
      "D")
    return send(framed("R0"));
  if (payload == "X") return send(framed("R000"));
  if (payload == "D") {
    send(framed(sim::setup_record(script_.instrument)));
    send(script_.after_setup);
    // Set only once send() returns, so after_setup has left the script, though the program may not
    // have read it.
    setup_extra_sent_ = true;
    return;
  }
  if (payload == "G") {
    send(framed("R0"));
    return send(script_.after_go);
  }
  if (payload == "K00" || payload == "H") {
    if (script_.answer_stop) send(framed("R0"));
    return;
  }
  send(framed("R9"));
}

void ScriptedInstrument::serve() {
  std::string line;
  while (!stop_) {
    pollfd p{pty_.master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(pty_.master, buf, sizeof buf);
    if (n <= 0) continue;
    take_frames(line, buf, static_cast<std::size_t>(n), [this](const std::string& payload) {
      {
        // The lock ends before reply(), which can wait in send() and would otherwise block
        // received().
        std::lock_guard guard(mutex_);
        received_.push_back(payload);
      }
      reply(payload);
    });
  }
}

}  // namespace systest
