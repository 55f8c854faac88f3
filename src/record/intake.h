// The rows between the program's thread and the recorder's thread.
//
//   add(reading, setup)   program's thread: copies the reading into a Row
//                         (the setup record is copied only when it changed)
//                         and returns; beyond the bound the oldest waiting
//                         row is dropped and counted
//   take(max)             recorder's thread: up to MAX of the oldest rows and
//                         the setup records new since the last take. Taken
//                         rows stay counted as held until give_back().
//   give_back(batch, n)   the first N rows of BATCH reached the file; the
//                         rest go back to the front, in order
//   drop_all()            the rows still waiting, given up; how many
//   held(), dropped()     rows in memory now; rows dropped by the bound
//
// The bound counts taken rows too, so no more than BOUND rows are ever in
// memory. A row being written cannot be dropped: when every held row is
// being written (only possible when BOUND is below the largest take), the
// new row is the one dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "readings.h"
#include "row.h"

namespace record {

class Intake {
 public:
  explicit Intake(std::size_t bound) : bound_(bound > 0 ? bound : 1) {}

  struct Batch {
    std::vector<Row> rows;
    std::vector<std::shared_ptr<const readings::Setup>> new_setups;  // in order of their index
  };

  void add(const readings::Reading& reading, const readings::Setup* setup);
  Batch take(std::size_t max);
  void give_back(Batch& batch, std::size_t written);
  std::size_t drop_all();
  std::size_t held() const;
  std::uint64_t dropped() const;

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::deque<Row> rows_;
  std::size_t taken_ = 0;  // rows out with the recorder's thread
  std::uint64_t dropped_ = 0;
  std::vector<std::shared_ptr<const readings::Setup>> setups_;
  std::size_t setups_handed_ = 0;  // setups_ already passed on by take()
};

}  // namespace record
