// Code page 437: the glyph the PC shows for each byte of its screen.
//
//   cp437_glyph(b)  Unicode code point of byte B's glyph: 00h a blank, 01h-1Fh
//                   and 7Fh the PC's graphic characters, 80h-FFh the upper
//                   half (FFh a no-break space). Never a control character,
//                   so a byte drawn through it cannot act on a terminal.
#pragma once

namespace console {

char32_t cp437_glyph(unsigned char b);

}  // namespace console
