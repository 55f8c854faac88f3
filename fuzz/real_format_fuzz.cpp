// The console's real-number writer (format_real) for a value, a width and a
// number of decimals, against reference_real (real_reference.h).
//
// The values are made to sit where rounding goes wrong: a decimal of up to
// 12 digits with a 5 just past the last place kept (an exact half where the
// binary allows it), its neighbouring doubles, values of 11 nines, powers of
// ten, and any 64 bits. The width and decimals are those of the data rows
// more often than not.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "format.h"
#include "real_reference.h"

namespace {

double made_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {  // DIGITS / 10^PLACES, often DIGITS ending in 5
      auto digits = in.ConsumeIntegralInRange<std::int64_t>(0, 999'999'999'999);
      if (in.ConsumeBool()) digits = digits / 10 * 10 + 5;
      const int places = in.ConsumeIntegralInRange(0, 16);
      return static_cast<double>(digits) / std::pow(10.0, places);
    }
    case 1: {  // 99...9 and 99...95 at any scale
      const int nines = in.ConsumeIntegralInRange(1, 13);
      const double v = std::pow(10.0, nines) - 1 + (in.ConsumeBool() ? 0.5 : 0);
      return v / std::pow(10.0, in.ConsumeIntegralInRange(0, 14));
    }
    case 2: return std::pow(10.0, in.ConsumeIntegralInRange(-30, 40));
    case 3: {  // the readings the instrument sends
      const auto hundredths = in.ConsumeIntegralInRange<std::int64_t>(0, 99'999'999);
      return static_cast<double>(hundredths) / (in.ConsumeBool() ? 100 : 1000);
    }
    default: {
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

void check(const char* what, const std::string& got, const std::string& want, double r, int width, int decimals) {
  if (got == want) return;
  char args[96];
  std::snprintf(args, sizeof args, " (%.17g, width %d, %d decimals)", r, width, decimals);
  fuzz_finding((std::string(what) + args).c_str(), got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  double r = made_value(in);
  switch (in.ConsumeIntegralInRange(0, 3)) {  // a neighbour, or the value itself
    case 1: r = std::nextafter(r, 0.0); break;
    case 2: r = std::nextafter(r, INFINITY); break;
    default: break;
  }
  if (in.ConsumeBool()) r = -r;
  int width = 6, decimals = 2;  // the temperature's
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: width = 10, decimals = 3; break;  // the frequency's
    case 1: break;
    default: width = in.ConsumeIntegralInRange(-2, 24); decimals = in.ConsumeIntegralInRange(-2, 14);
  }
  const std::string want = reference::reference_real(r, width, decimals);
  check("format_real", console::format_real(r, width, decimals), want, r, width, decimals);
  return 0;
}
