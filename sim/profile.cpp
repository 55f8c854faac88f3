#include "profile.h"

#include <algorithm>
#include <cmath>

namespace sim {

const std::array<ChannelCurve, 12>& channel_curves() {
  // Room temperature in a lab; while the cooler runs, its compressor warms
  // the cooling water's outlet and its own discharge.
  static const std::array<ChannelCurve, 12> table = {{
      {"INLET", 295.5, 295.5, 1.0},
      {"OUTLET", 296.0, 301.2, 0.1},
      {"COLDHEAD", 295.0, 3.5, 0.8},  // second stage
      {"SHIELD", 295.0, 42.0, 0.6},   // radiation shield on the first stage
      {"SAMPLE", 295.0, 3.8, 0.9},
      {"MAGNET", 295.0, 4.2, 1.0},
      {"STAGE1", 295.0, 35.0, 0.5},  // first stage
      {"LEADS", 295.0, 62.0, 0.7},   // current leads, warm end
      {"PLATE", 295.0, 4.0, 0.95},   // 4 K plate
      {"ROOM", 294.0, 294.0, 1.0},
      {"POT", 295.0, 1.6, 1.0},         // pumped pot, the coldest point
      {"COMPRESS", 300.0, 350.0, 0.2},  // discharge: hot while running
  }};
  return table;
}

double curve_kelvin(ProfileKind kind, double resting, double settled, double settle, double seconds,
                    double profile_seconds) {
  if (kind == ProfileKind::steady) return settled;
  const double span = std::max(settle * profile_seconds, 1e-9);
  const double x = std::clamp(seconds / span, 0.0, 1.0);
  const double left = 0.5 * (1.0 + std::cos(M_PI * x));  // 1 at the start, 0 once settled
  return kind == ProfileKind::cooldown ? settled + (resting - settled) * left
                                       : resting + (settled - resting) * left;
}

}  // namespace sim
