// Code page 437: the glyph the PC shows for each byte of its screen.
//
//   cp437_glyph(b)    Unicode code point of byte B's glyph: 00h a blank,
//                     01h-1Fh and 7Fh the PC's graphic characters, 80h-FFh the
//                     upper half (FFh a no-break space). Never a control
//                     character, so a byte drawn through it cannot act on a
//                     terminal.
//   cp437_to_utf8(s)  every byte of S as its glyph, encoded in UTF-8: text
//                     from the instrument made safe for a file, a terminal or
//                     a web page.
#pragma once

#include <string>
#include <string_view>

char32_t cp437_glyph(unsigned char b);
std::string cp437_to_utf8(std::string_view bytes);
