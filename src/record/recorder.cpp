#include "recorder.h"

#include <optional>
#include <vector>

#include "csv.h"
#include "file_writer.h"
#include "intake.h"

namespace record {

// The rows waiting for the file, as lines for the writer: the readings
// copied on the program's thread, formatted on the writer's.
class RowQueue final : public LineQueue {
 public:
  explicit RowQueue(std::size_t bound) : intake(bound), bound_(bound) {}

  Lines& take(std::size_t max) override {
    batch_ = intake.take(max);
    for (const auto& s : batch_.new_setups) setups_.push_back(make_setup_text(*s));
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
  std::shared_ptr<RowQueue> queue;
  std::unique_ptr<LineWriter> writer;
};

std::string summary_line(const Summary& s) { return summary_text(s, "recorded", "rows"); }

std::string summary_text(const Summary& s, const std::string& verb, const std::string& items) {
  std::string line = verb + " " + std::to_string(s.rows_written) + " " + items + ", lost " + std::to_string(s.rows_lost);
  if (!s.problem.empty()) line += ": " + s.problem;
  for (const auto& n : s.notes)
    if (n != s.problem) line += "; " + n;
  if (s.notes_left_off > 0) line += "; and " + std::to_string(s.notes_left_off) + " more such events";
  if (s.bytes_cut > 0)
    line += "; a torn last line of " + std::to_string(s.bytes_cut) + " bytes was cut before appending";
  return line;
}

std::vector<std::string> pattern_warnings(const std::string& pattern) {
  std::vector<std::string> out;
  for (const auto& conversion : unknown_conversions(pattern))
    out.push_back("the file name pattern " + quoted(pattern) + " holds " + quoted(conversion) +
                  ", a conversion the C library does not know: it stays in the name as it stands "
                  "(write %% for a % in the name)");
  return out;
}

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern) { return open(pattern, Tuning{}); }

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern, const Tuning& tuning) {
  auto impl = std::make_unique<Impl>();
  impl->queue = std::make_shared<RowQueue>(tuning.max_rows);
  WriterOptions options;
  options.own_thread = tuning.own_thread;
  options.report = tuning.report;
  impl->writer = LineWriter::open(pattern, csv_kind(), impl->queue, options);
  return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Recorder::~Recorder() { finish(std::chrono::seconds(3)); }

void Recorder::on_reading(const readings::Reading& reading, const readings::Setup* setup) {
  impl_->queue->intake.add(reading, setup);
}

readings::RecorderCounters Recorder::counters() const {
  const LineCounters c = impl_->writer->counters();
  return {c.written, c.lost, c.waiting, c.stalled};
}

void Recorder::write_now() { impl_->writer->write_now(); }

Summary Recorder::finish(std::chrono::milliseconds bound) { return impl_->writer->finish(bound); }

}  // namespace record
