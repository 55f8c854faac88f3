// Placeholder until the recorder lands: refuses to record.
#include "recorder.h"

namespace record {

struct Recorder::Impl {};

std::unique_ptr<Recorder> Recorder::open(const std::string& pattern) {
  throw OpenError("cannot record to " + pattern + ": recording is not built yet");
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recorder::~Recorder() = default;
void Recorder::on_reading(const readings::Reading&, const readings::Setup*) {}
readings::RecorderCounters Recorder::counters() const { return {}; }
Summary Recorder::finish(std::chrono::milliseconds) { return {}; }

}  // namespace record
