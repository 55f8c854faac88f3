#include "data_source.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// Where the channels of a cryostat test stand tend to sit, in kelvin.
constexpr std::array<double, channel_count> typical_kelvin = {295.50, 301.20, 4.22,   48.60,  10.50, 4.45,
                                                              77.30,  20.10,  150.00, 273.15, 1.60,  350.00};

constexpr double max_hertz = 9999.999;

}  // namespace

std::string data_line_payload(int channel, double kelvin, double hertz) {
  char text[64];
  std::snprintf(text, sizeof text, "D %02d %6.2f %8.3f", channel, kelvin, hertz);
  return text;
}

DataSource::DataSource(const InstrumentConfig& config)
    : random_(config.seed ^ 0x5DA7A11E5ULL),
      max_temp_(config.max_temp),
      profile_(config.profile),
      profile_seconds_(config.profile_seconds) {
  const bool moving = profile_ != ProfileKind::steady;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    auto& ch = channels_[i];
    const auto& curve = channel_curves()[i];
    const double base = moving ? curve.settled : typical_kelvin[i];
    // Each sensor reads a little off the channel's value; a channel that
    // stays where it is reads off by the same at both ends.
    const double spread = 1.0 + 0.02 * random_.signed_unit();
    ch.base = std::min(base, 0.9 * max_temp_) * spread;
    ch.resting = std::min(curve.resting, 0.9 * max_temp_) * (curve.resting == curve.settled ? spread : 1.0);
    ch.settle = curve.settle;
    ch.kelvin = ch.base;
    ch.offset = 2000.0 + 20.0 * random_.signed_unit();
  }
}

std::optional<std::string> DataSource::next(const std::array<bool, channel_count>& on, double seconds) {
  for (int step = 1; step <= channel_count; ++step) {
    const int ch = (last_ + step - 1) % channel_count + 1;
    if (on[static_cast<std::size_t>(ch - 1)]) {
      last_ = ch;
      return sample(ch, seconds);
    }
  }
  return std::nullopt;
}

std::string DataSource::sample(int channel, double seconds) {
  auto& ch = channels_[static_cast<std::size_t>(channel - 1)];
  if (profile_ == ProfileKind::steady) {
    // A random walk pulled back towards the channel's base: small steps, so
    // successive readings differ by a fraction of a per cent.
    ch.kelvin += 0.02 * (ch.base - ch.kelvin) + 0.0005 * ch.base * random_.signed_unit();
  } else {
    // The same walk as a share of the curve's value, so that it shrinks as
    // the stage gets colder.
    ch.deviation += -0.02 * ch.deviation + 0.0005 * random_.signed_unit();
    const double curve = curve_kelvin(profile_, ch.resting, ch.base, ch.settle, seconds, profile_seconds_);
    ch.kelvin = curve * (1.0 + ch.deviation);
  }
  ch.kelvin = std::clamp(ch.kelvin, 0.0, max_temp_);
  const double hertz = ch.offset + 10.0 * ch.kelvin + 0.05 * random_.signed_unit();
  return data_line_payload(channel, ch.kelvin, std::clamp(hertz, 0.0, max_hertz));
}

}  // namespace sim
