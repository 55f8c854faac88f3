// The terminal's title while the program runs: what it waits for and where,
// outside the screen's own rows.
//
//   run_title(facts)   "tambrixole-demo on DEVICE[, URL]: STATUS", STATUS the
//                      phase in words ("waiting for contact", "acquiring",
//                      ...); once a command has gone unanswered for
//                      title_patience_ns, what went unanswered and for how
//                      long, with the fix the run's end would name (the
//                      contact query's: power, cable, 9600 baud 8N1, the
//                      device) and, before acquisition on a keyboard, that
//                      ESC gives up
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "readings.h"

inline constexpr std::int64_t title_patience_ns = 3'000'000'000;

struct TitleFacts {
  std::string device;  // COM1's device
  std::string url;     // --listen: the URL served; empty: none
  readings::Phase phase = readings::Phase::contact;
  std::optional<std::string> unanswered;  // the payload of the command waiting for its answer
  std::int64_t waited_ns = 0;             // how long it has waited
  bool keyboard = true;                   // not --headless: ESC can give up
};

std::string run_title(const TitleFacts& facts);
