/*
 * Joins Intake to a linefile::LineWriter. Readings enter through on_reading; the writer draws them
 * in batches through RowQueue, which turns new setups into text and wraps the rows as lines. What
 * was not written goes back to the intake through give_back.
 */
#include "recorder.h"

#include <optional>
#include <vector>

#include "csv.h"
#include "file_writer.h"
#include "intake.h"

namespace record {

// The rows waiting for the file, as lines for the writer: the readings
// copied on the program's thread, formatted on the writer's.
class RowQueue final : public linefile::LineQueue {
 public:
  explicit RowQueue(std::size_t bound) : intake(bound), bound_(bound) {}

  linefile::Lines& take(std::size_t max) override {
    batch_ = intake.take(max);
    // Appended in the order Intake stored them, so the setup with index 1 lands in setups_[0],
    // where RowLines looks for it.
    for (const auto& s : batch_.new_setups) setups_.push_back(make_setup_text(*s));
    // Built anew for each batch, since RowLines holds references and cannot be assigned. It views
    // batch_.rows, so the lines are good until give_back clears them or the next take.
    lines_.emplace(batch_.rows, setups_, formatter_);
    return *lines_;
  }
  void give_back(std::size_t written) override { intake.give_back(batch_, written); }
  std::size_t drop_all() override { return intake.drop_all(); }
  std::size_t held() const override { return intake.held(); }
  std::uint64_t dropped() const override { return intake.dropped(); }
  std::size_t bound() const override { return bound_; }

  Intake intake;

 private:
  const std::size_t bound_;
  // The writer's thread only.
  Intake::Batch batch_;
  std::vector<SetupText> setups_;
  RowFormatter formatter_;
  std::optional<RowLines> lines_;
};

struct Recorder::Impl {
  // Declared before the writer, so the writer is destroyed first, while this pointer still holds
  // the queue.
  std::shared_ptr<RowQueue> queue;
  std::unique_ptr<linefile::LineWriter> writer;
};

std::string summary_line(const linefile::Summary& s) { return linefile::summary_text(s, "recorded", "rows"); }

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern) { return open(pattern, Tuning{}); }

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern, const Tuning& tuning) {
  auto impl = std::make_unique<Impl>();
  impl->queue = std::make_shared<RowQueue>(tuning.max_rows);
  linefile::WriterOptions options;
  options.title = "record";
  options.own_thread = tuning.own_thread;
  options.report = tuning.report;
  impl->writer = linefile::LineWriter::open(pattern, csv_kind(), impl->queue, options);
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The summary is discarded here; a caller who wants it calls finish first.
Recorder::~Recorder() { finish(std::chrono::seconds(3)); }

void Recorder::on_reading(const readings::Reading& reading, const readings::Setup* setup) {
  impl_->queue->intake.add(reading, setup);
}

readings::RecorderCounters Recorder::counters() const {
  const linefile::LineCounters c = impl_->writer->counters();
  // Filled by position, so the order must match the fields of RecorderCounters.
  return {c.written, c.lost, c.waiting, c.stalled};
}

void Recorder::write_now() { impl_->writer->write_now(); }

linefile::Summary Recorder::finish(std::chrono::milliseconds bound) { return impl_->writer->finish(bound); }

}  // namespace record
