// How the simulated cryostat's channels move over a run: held where they sit
// (steady), cooled from room temperature to their base (cooldown), or warmed
// from their base to room temperature (warmup), over the profile time.
//
// Each channel has a temperature at rest (the cooler off, the stand at room
// temperature), one once settled (cooled down), and the share of the
// profile time it takes to go from one to the other: the first stage and the shield settle
// early, the cold head later, the sample and the magnet (more mass, linked
// through the cold head) last. On the way the temperature follows a half
// cosine from one end to the other, slow to leave, fast in the middle, slow
// to settle, as a cooler's stages do while their heat capacity changes.
// Time runs from the first "G": the run a user starts is the one that shows
// the whole way, however long the setup and the prompt took; a later "G"
// (a second run, a host that came back) finds it further on.
#pragma once

#include <array>
#include <string_view>

namespace sim {

enum class ProfileKind { steady, cooldown, warmup };

struct ChannelCurve {
  std::string_view label;  // the channel's label under a cooldown or a warm-up
  double resting;          // kelvin with the cooler off, at room temperature
  double settled;          // kelvin once cooled down
  double settle;           // share of the profile time the way takes, 0..1
};

// The twelve channels of a cryostat test stand, channel 1 first.
const std::array<ChannelCurve, 12>& channel_curves();

// Kelvin of a channel going from RESTING to SETTLED (cooldown) or back
// (warmup) at SECONDS into a profile of PROFILE_SECONDS, SETTLE its share;
// SETTLED for steady.
double curve_kelvin(ProfileKind kind, double resting, double settled, double settle, double seconds,
                    double profile_seconds);

}  // namespace sim
