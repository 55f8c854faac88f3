// A line file written from a thread of its own, so that the program's thread
// never waits on the disk: the CSV record, the frame log. What the lines say
// is the user's (a LineQueue of Lines); which file they go to and what
// happens to it is FileWriter's.
//
//   LineQueue        what waits for the file, filled by the program's side;
//                    the writer's thread takes from it and gives back what
//                    did not reach the file
//   LineWriter::open(pattern, kind, queue, options)
//                    opens the file now (FileWriter: the checks, the lock,
//                    a torn last line cut; throws OpenError) and starts the
//                    thread, which wakes once a second, writes what waits
//                    (one write per file), fdatasyncs every 10 s and checks
//                    the file against its name at each write and sync
//   counters()       lines written and lost so far (any thread)
//   finish(bound)    writes what is left, syncs and closes, and stops the
//                    thread, giving up after BOUND; idempotent
//   summary_text(s, verb, items)
//                    the summary as one line: "VERB 1200 ITEMS, lost 35: ..."
//
// A write that fails keeps the lines in the queue, to be tried again each
// second: the first failure of a run of them is a fault note, the first
// write that works again a recovery note. What is lost (the queue's bound, a
// failed sync, a file deleted with lines in it, lines still waiting at the
// end) is counted, with the first reason, in the summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_writer.h"
#include "line_file.h"

namespace linefile {

class LineQueue {
 public:
  virtual ~LineQueue() = default;
  // The writer's thread: at most MAX of the oldest lines waiting, held until
  // give_back(); the Lines stay valid until then.
  virtual Lines& take(std::size_t max) = 0;
  // The first WRITTEN of the lines taken reached the file; the others wait
  // again, in front, in order.
  virtual void give_back(std::size_t written) = 0;
  // Everything still waiting, given up at the end; how many.
  virtual std::size_t drop_all() = 0;
  virtual std::size_t held() const = 0;       // waiting now, taken included
  virtual std::uint64_t dropped() const = 0;  // dropped by the queue's bound
  virtual std::size_t bound() const = 0;      // lines waiting at most
};

struct Summary {
  std::uint64_t rows_written = 0;  // lines of the file
  std::uint64_t rows_lost = 0;
  std::uint64_t bytes_cut = 0;     // a torn last line cut back at open
  std::string problem;             // why lines were lost or are unsure; empty: none
  std::vector<std::string> notes;  // what happened to the files, each a sentence
  std::uint64_t notes_left_off = 0;
  bool finished = true;  // false: the bound ran out before the disk answered
};

// What a note is: a fault (a file deleted, a write that fails) or a fault
// that mended (the file written again).
enum class NoteKind { fault, recovery };

struct WriterOptions {
  std::string title;  // the file in notes: "the TITLE file stalled: ..."
  // false: no thread of its own; write_now() does a wake-up's work on the
  // caller's thread (tests).
  bool own_thread = true;
  // Called on the writer's thread with each note as it happens (a file
  // deleted, replaced, cut short; writes stalled and written again); empty:
  // the notes of the files wait for the summary.
  std::function<void(NoteKind, const std::string&)> report;
};

struct LineCounters {
  std::uint64_t written = 0;
  std::uint64_t lost = 0;
  std::uint64_t waiting = 0;  // in the queue, not yet in a file
  bool stalled = false;       // the last write failed
};

class LineWriter {
 public:
  static std::unique_ptr<LineWriter> open(const std::string& pattern, const FileKind& kind,
                                          std::shared_ptr<LineQueue> queue, const WriterOptions& options);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  LineCounters counters() const;
  Summary finish(std::chrono::milliseconds bound);
  void write_now();

  struct State;

 private:
  LineWriter() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool finished_ = false;
  Summary summary_;
};

// Without the program's name in front.
std::string summary_text(const Summary& s, const std::string& verb, const std::string& items);

}  // namespace linefile
