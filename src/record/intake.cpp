/*
 * Passes rows from the adding thread to the writing one under a single mutex. Each take is
 * answered by a give_back, which settles the count of rows that are out. Stored setups are not
 * removed, so the index in a waiting row stays valid.
 */
#include "intake.h"

#include <iterator>

namespace record {

namespace {

// Whether SETUP gives this channel's row other text than KNOWN does.
bool row_text_differs(const readings::Setup& known, const readings::Setup& setup, const readings::Reading& r) {
  if (known.serial != setup.serial || known.unit != setup.unit) return true;
  // Another channel's changed label passes here; that channel's next reading finds the difference
  // and stores the setup.
  return r.channel && readings::label_of(known, *r.channel) != readings::label_of(setup, *r.channel);
}

}  // namespace

void Intake::add(const readings::Reading& reading, const readings::Setup* setup) {
  std::lock_guard guard(mutex_);
  std::uint32_t index = 0;
  if (setup) {
    if (setups_.empty() || row_text_differs(*setups_.back(), *setup, reading))
      setups_.push_back(std::make_shared<const readings::Setup>(*setup));
    // Taken after the push, so it is the 1-based place of the last setup; 0 means none.
    index = static_cast<std::uint32_t>(setups_.size());
  }
  if (rows_.size() + taken_ >= bound_) {
    ++dropped_;
    if (rows_.empty()) return;  // all held rows are being written
    rows_.pop_front();
  }
  rows_.push_back(make_row(reading, index));
}

Intake::Batch Intake::take(std::size_t max) {
  Batch b;
  std::lock_guard guard(mutex_);
  const std::size_t n = std::min(max, rows_.size());
  b.rows.assign(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(n));
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(n));
  taken_ += n;
  // Handed out under the same lock as the rows, so no row arrives before its setup.
  b.new_setups.assign(setups_.begin() + static_cast<std::ptrdiff_t>(setups_handed_), setups_.end());
  setups_handed_ = setups_.size();
  return b;
}

void Intake::give_back(Batch& batch, std::size_t written) {
  std::lock_guard guard(mutex_);
  // With 5 taken and 2 written, the count falls by 5 and 3 rows return to the front.
  taken_ -= batch.rows.size();
  if (written < batch.rows.size())
    rows_.insert(rows_.begin(), batch.rows.begin() + static_cast<std::ptrdiff_t>(written), batch.rows.end());
  batch.rows.clear();
}

std::size_t Intake::drop_all() {
  std::lock_guard guard(mutex_);
  const std::size_t n = rows_.size();
  rows_.clear();
  return n;
}

std::size_t Intake::held() const {
  std::lock_guard guard(mutex_);
  return rows_.size() + taken_;
}

std::uint64_t Intake::dropped() const {
  std::lock_guard guard(mutex_);
  return dropped_;
}

}  // namespace record
