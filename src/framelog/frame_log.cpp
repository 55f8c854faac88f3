#include "frame_log.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "board.h"
#include "log_format.h"
#include "readings.h"
#include "ser.h"

namespace framelog {

namespace {

// Dropped bytes kept for the log, per stretch of the ring being full; the
// count goes on past it.
constexpr std::size_t drop_bytes_kept = 4096;

// The entries between the program's side and the log's thread, in the order
// they happened. At most one (the newest line with a CR last) is open: its
// line end may still become CR LF; the writer takes only what is before it,
// and closes it itself, CR alone, once it has been open for HOLD_NS.
class FrameQueue final : public linefile::LineQueue {
 public:
  FrameQueue(std::size_t bound, std::int64_t hold_ns) : bound_(bound > 0 ? bound : 1), hold_ns_(hold_ns) {}

  void push(Entry e, bool open = false) {
    std::lock_guard guard(mutex_);
    if (waiting_.size() + batch_.size() >= bound_) {
      ++dropped_;
      if (waiting_.empty() || (open_ && open_index_ == 0)) return;  // the new one goes
      waiting_.pop_front();
      if (open_) --open_index_;
    }
    waiting_.push_back(std::move(e));
    if (open) {
      open_ = true;
      open_index_ = waiting_.size() - 1;
      has_open_.store(true, std::memory_order_relaxed);
    }
  }

  // The open entry's line end is known now: CR alone, or CR LF. False when
  // there was none (or it was written meanwhile, with its CR alone).
  bool close_open(bool crlf) {
    if (!has_open_.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(mutex_);
    const bool was = open_;
    if (open_ && crlf) waiting_[open_index_].end = End::crlf;
    open_ = false;
    has_open_.store(false, std::memory_order_relaxed);
    return was;
  }

  linefile::Lines& take(std::size_t max) override {
    std::lock_guard guard(mutex_);
    const std::int64_t now = readings::elapsed_now_ns();
    if (open_ && now - waiting_[open_index_].elapsed_ns >= hold_ns_) {
      open_ = false;
      has_open_.store(false, std::memory_order_relaxed);
    }
    const std::size_t ready = open_ ? open_index_ : waiting_.size();
    const std::size_t n = std::min(max, ready);
    // The wall clock of each entry from its monotonic stamp, as the two
    // clocks stand now (a clock step shows within a second).
    const std::int64_t offset = readings::unix_now_ns() - now;
    batch_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      batch_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
      batch_.back().unix_ns = batch_.back().elapsed_ns + offset;
    }
    if (open_) open_index_ -= n;
    return lines_;
  }

  void give_back(std::size_t written) override {
    std::lock_guard guard(mutex_);
    const std::size_t back = batch_.size() - std::min(written, batch_.size());
    for (std::size_t i = batch_.size(); i > batch_.size() - back; --i)
      waiting_.push_front(std::move(batch_[i - 1]));
    if (open_) open_index_ += back;
    batch_.clear();
  }

  std::size_t drop_all() override {
    std::lock_guard guard(mutex_);
    const std::size_t n = waiting_.size();
    waiting_.clear();
    open_ = false;
    has_open_.store(false, std::memory_order_relaxed);
    return n;
  }
  std::size_t held() const override {
    std::lock_guard guard(mutex_);
    return waiting_.size() + batch_.size();
  }
  std::uint64_t dropped() const override {
    std::lock_guard guard(mutex_);
    return dropped_;
  }
  std::size_t bound() const override { return bound_; }

 private:
  // The batch taken, as the file's lines; formatted on the writer's thread.
  class EntryLines final : public linefile::Lines {
   public:
    explicit EntryLines(std::vector<Entry>& batch) : batch_(batch) {}
    std::size_t count() const override { return batch_.size(); }
    std::int64_t unix_ns(std::size_t i) const override { return batch_[i].unix_ns; }
    void append(std::string& out, std::size_t i) override {
      Entry& e = batch_[i];
      if (is_frame(e) && e.verdict != Verdict::skipped) e.verdict = check(e.bytes, e.end == End::joined);
      append_entry(out, e, &utc_);
    }

   private:
    std::vector<Entry>& batch_;
    UtcMsText utc_;
  };

  const std::size_t bound_;
  const std::int64_t hold_ns_;
  mutable std::mutex mutex_;
  std::deque<Entry> waiting_;
  bool open_ = false;
  std::size_t open_index_ = 0;
  // open_, for the program's look without the lock at every byte; the
  // log's thread clears it too, when the hold is over.
  std::atomic<bool> has_open_{false};
  std::uint64_t dropped_ = 0;
  std::vector<Entry> batch_;  // taken, not yet given back
  EntryLines lines_{batch_};
};

Entry entry(Kind kind, std::int64_t ns) {
  Entry e;
  e.kind = kind;
  e.elapsed_ns = ns;
  return e;
}

// The program's side: what the receive handler did with each byte, what
// READLNSER took, what went out, the phases. All of it runs on the program's
// thread, one call at a time: the port accesses of the handler (which runs
// there, at the program's wait points) and of the program itself, READLNSER,
// the readings sink. The state below needs no lock of its own; only the
// queue, which the log's thread takes from, has one.
class Capture final : public readings::Sink {
 public:
  explicit Capture(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}

  void on_reading(const readings::Reading&, const readings::Setup*) override {}
  void on_phase(readings::Phase p) override {
    Entry e = entry(Kind::phase, readings::elapsed_now_ns());
    e.word = readings::phase_name(p);
    queue_->push(std::move(e));
  }

  void on_access(const pc::IoAccess& a) {
    const std::uint16_t base = SERBASE;
    if (!a.write) {
      // The handler reads RBR and then ends the interrupt, with no other
      // access between; OPENSER's read of RBR is followed by one of IER.
      rbr_pending_ = a.port == base && !dlab_;
      if (rbr_pending_) {
        rbr_ = a.value;
        inn_ = SERINBUF.INN;
        dropped_count_ = ser::dropped.load(std::memory_order_relaxed);
      }
      return;
    }
    if (a.port == PIC_CMD && a.value == PIC_EOI) {
      if (rbr_pending_) received(rbr_);
    } else if (a.port == base + SER_LC) {
      dlab_ = (a.value & 0x80) != 0;
    } else if (a.port == base && !dlab_) {
      sent(a.value);
    }
    rbr_pending_ = false;
  }

  void on_taken(const SERSTRING& line, int taken) {
    const std::int16_t out = SERINBUF.OUT;
    const int first = (out - taken + 1) & BUFTOP;
    const std::int64_t now = readings::elapsed_now_ns();
    std::vector<Entry> drops;
    if (attached_ > 0) {
      for (int j = 0; j < taken; ++j) {
        Slot& s = slots_[static_cast<std::size_t>((first + j) & BUFTOP)];
        if (s.drop >= 0) drops.push_back(take_drop(s, static_cast<std::uint64_t>(j)));
      }
    }
    Entry e = entry(Kind::instr, now);
    e.bytes = std::string(line.view());
    bool open = false;
    if (taken > 0) {
      const int last = (first + taken - 1) & BUFTOP;
      const Slot& s = slots_[static_cast<std::size_t>(last)];
      e.elapsed_ns = s.ns;
      if (s.raw == CR || s.raw == LF) {
        e.end = s.raw == LF ? End::lf : s.lf_after ? End::crlf : End::cr;
        open = e.end == End::cr && cr_slot_ == last;  // nothing came after it yet
        if (cr_slot_ == last) cr_slot_ = -1;
      } else {
        e.end = taken == SERSTRMAX ? End::joined : End::none;
      }
    }
    for (auto& d : drops) queue_->push(std::move(d));
    queue_->push(std::move(e), open);
  }

  // The end: no byte can arrive any more. What the ring still holds, raw,
  // after the bytes dropped in it or behind it.
  void finish() {
    queue_->close_open(false);
    const std::int64_t now = readings::elapsed_now_ns();
    if (!tx_.empty()) {
      Entry e = entry(Kind::host, now);
      e.bytes = std::exchange(tx_, {});
      queue_->push(std::move(e));
    }
    Entry left = entry(Kind::left, now);
    if (!SERINBUF.EMPTY) {
      const int inn = SERINBUF.INN;
      for (int slot = (SERINBUF.OUT + 1) & BUFTOP;; slot = (slot + 1) & BUFTOP) {
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        if (s.drop >= 0) queue_->push(take_drop(s, left.bytes.size()));
        left.bytes.push_back(static_cast<char>(s.raw));
        if (s.lf_after) left.bytes.push_back('\n');
        if (slot == inn) break;
      }
    }
    if (pending_.count > 0) {
      Entry d = entry(Kind::dropped, pending_.ns);
      d.bytes = std::move(pending_.bytes);
      d.count = pending_.count;
      d.at = left.bytes.size();
      queue_->push(std::move(d));
      pending_ = {};
    }
    queue_->push(std::move(left));
  }

 private:
  struct Slot {
    std::int64_t ns = 0;     // when the byte came
    std::uint8_t raw = 0;    // as received (LF, where the ring holds CR)
    bool lf_after = false;   // a CR whose LF the handler skipped
    std::int32_t drop = -1;  // bytes dropped just before it: index into drops_
  };
  struct Drop {
    std::string bytes;
    std::uint64_t count = 0;
    std::int64_t ns = 0;  // the first of them
  };

  void received(std::uint8_t raw) {
    const std::int16_t inn = SERINBUF.INN;
    const std::int64_t ns = readings::elapsed_now_ns();
    if (inn != inn_) {
      stored(inn, raw, ns);
    } else if (ser::dropped.load(std::memory_order_relaxed) != dropped_count_) {
      queue_->close_open(false);
      if (pending_.count == 0) pending_.ns = ns;
      ++pending_.count;
      if (pending_.bytes.size() < drop_bytes_kept) pending_.bytes.push_back(static_cast<char>(raw));
      cr_slot_ = -1;
      last_dropped_ = true;
    } else {
      skipped_lf(ns);
    }
  }

  void stored(int slot, std::uint8_t raw, std::int64_t ns) {
    queue_->close_open(false);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s = Slot{ns, raw, false, -1};
    if (pending_.count > 0) {
      s.drop = static_cast<std::int32_t>(drops_.size());
      drops_.push_back(std::exchange(pending_, {}));
      ++attached_;
    }
    cr_slot_ = raw == CR ? slot : -1;
    last_dropped_ = false;
  }

  // The LF of a CR LF: it belongs to the CR's line, wherever that is now.
  void skipped_lf(std::int64_t ns) {
    if (cr_slot_ >= 0) {
      slots_[static_cast<std::size_t>(cr_slot_)].lf_after = true;  // not taken yet
    } else if (last_dropped_) {
      if (pending_.bytes.size() < drop_bytes_kept) pending_.bytes.push_back('\n');
    } else if (!queue_->close_open(true)) {
      // Its line was written with its CR alone before the LF came.
      Entry e = entry(Kind::instr, ns);
      e.end = End::lf;
      e.verdict = Verdict::skipped;
      queue_->push(std::move(e));
    }
    cr_slot_ = -1;
  }

  Entry take_drop(Slot& s, std::uint64_t at) {
    Drop& d = drops_[static_cast<std::size_t>(s.drop)];
    Entry e = entry(Kind::dropped, d.ns);
    e.bytes = std::move(d.bytes);
    e.count = d.count;
    e.at = at;
    s.drop = -1;
    if (--attached_ == 0) drops_.clear();
    return e;
  }

  void sent(std::uint8_t b) {
    if (b != CR) {
      tx_.push_back(static_cast<char>(b));
      return;
    }
    Entry e = entry(Kind::host, readings::elapsed_now_ns());
    e.bytes = std::exchange(tx_, {});
    e.end = End::cr;
    // The program's own count: one pending command until it is accepted.
    if (const auto& cmd = readings::pending_command()) {
      attempt_ = cmd->since_ns == command_since_ ? attempt_ + 1 : 1;
      command_since_ = cmd->since_ns;
      e.sent = attempt_;
    }
    queue_->push(std::move(e));
  }

  std::shared_ptr<FrameQueue> queue_;
  std::array<Slot, BUFTOP + 1> slots_{};
  std::vector<Drop> drops_;
  int attached_ = 0;  // drops_ not yet taken
  Drop pending_;      // dropped since the last byte stored
  int cr_slot_ = -1;  // the last byte came as a CR into this slot, not yet taken
  bool last_dropped_ = false;
  bool dlab_ = false;
  bool rbr_pending_ = false;
  std::uint8_t rbr_ = 0;
  std::int16_t inn_ = 0;
  std::uint64_t dropped_count_ = 0;
  std::string tx_;  // the frame going out
  int attempt_ = 0;
  std::int64_t command_since_ = -1;
};

Capture* g_capture = nullptr;

void take_trace(const SERSTRING& line, int taken) {
  if (g_capture) g_capture->on_taken(line, taken);
}

}  // namespace

const linefile::FileKind& log_kind() {
  static const linefile::FileKind kind{log_header, "log to", "line", "lines"};
  return kind;
}

std::string summary_line(const linefile::Summary& s) {
  return "frame log: " + linefile::summary_text(s, "logged", "lines");
}

struct FrameLog::Impl {
  std::shared_ptr<FrameQueue> queue;
  std::unique_ptr<linefile::LineWriter> writer;
  std::unique_ptr<Capture> capture;
  bool installed = false;
  bool finished = false;
};

std::unique_ptr<FrameLog> FrameLog::open(const std::string& pattern, const LogOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->queue = std::make_shared<FrameQueue>(
      options.max_lines, std::chrono::duration_cast<std::chrono::nanoseconds>(options.cr_hold).count());
  Entry start = entry(Kind::start, readings::elapsed_now_ns());
  start.word = options.program + (options.version.empty() ? "" : " " + options.version);
  impl->queue->push(std::move(start));
  linefile::WriterOptions w = options.writer;
  w.title = "frame log";
  impl->writer = linefile::LineWriter::open(pattern, log_kind(), impl->queue, w);
  impl->capture = std::make_unique<Capture>(impl->queue);
  return std::unique_ptr<FrameLog>(new FrameLog(std::move(impl)));
}

FrameLog::FrameLog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FrameLog::~FrameLog() { finish(std::chrono::seconds(3)); }

void FrameLog::install() {
  Impl& m = *impl_;
  if (m.installed) return;
  m.installed = true;
  g_capture = m.capture.get();
  Capture* c = g_capture;
  pc::board().set_trace([c](const pc::IoAccess& a) { c->on_access(a); });
  ser::take_trace = take_trace;
  readings::add_sink(c);
}

void FrameLog::write_now() { impl_->writer->write_now(); }

linefile::Summary FrameLog::finish(std::chrono::milliseconds bound) {
  Impl& m = *impl_;
  if (!m.finished) {
    m.finished = true;
    if (m.installed) {
      readings::remove_sink(m.capture.get());
      pc::board().set_trace({});
      ser::take_trace = nullptr;
      g_capture = nullptr;
      m.capture->finish();
    }
  }
  return m.writer->finish(bound);
}

}  // namespace framelog
