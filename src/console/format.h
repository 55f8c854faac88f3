// Number formatting for the console's WRITEINT and WRITEREAL.
//
//   format_int(n, width)             decimal, right-aligned in WIDTH with leading
//                                    blanks; a wider number comes out whole.
//   format_real(r, width, decimals)  fixed point with DECIMALS places and at least
//                                    one digit before the point, right-aligned in
//                                    WIDTH; a wider result comes out whole.
//
// format_real keeps the machine's 11 significant digits: the value is first cut
// to 11 significant digits, further digit places print as 0, and the rounding
// to DECIMALS places is done in decimal on those digits, half away from zero
// (so 2.675 gives "2.68" although the nearest double lies just below it). Every
// negative value carries a '-', also one that rounds to zero ("-0.00").
// Not-a-number and infinities print as "NAN", "INF" and "-INF".
#pragma once

#include <string>

namespace console {

std::string format_int(long n, int width);
std::string format_real(double r, int width, int decimals);

}  // namespace console
