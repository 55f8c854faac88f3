// The glyph the PC shows for each byte of its screen (code page 437), as
// the PC's character set charts draw them, written out here as the glyphs
// themselves: the oracle for every writer that turns instrument bytes into
// text. 00h shows as a blank and FFh as a no-break space; 01h-1Fh and 7Fh
// are the PC's graphic characters, never control characters.
#pragma once

#include <string_view>

namespace reference {

inline constexpr std::u32string_view cp437_glyphs =
    U"\u0020☺☻♥♦♣♠•◘○◙♂♀♪♫☼"   // 00h
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"        // 10h
    U" !\"#$%&'()*+,-./"       // 20h
    U"0123456789:;<=>?"        // 30h
    U"@ABCDEFGHIJKLMNO"        // 40h
    U"PQRSTUVWXYZ[\\]^_"       // 50h
    U"`abcdefghijklmno"        // 60h
    U"pqrstuvwxyz{|}~⌂"        // 70h
    U"ÇüéâäàåçêëèïîìÄÅ"        // 80h
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"        // 90h
    U"áíóúñÑªº¿⌐¬½¼¡«»"        // A0h
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // B0h
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"        // C0h
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // D0h
    U"αßΓπΣσµτΦΘΩδ∞φε∩"        // E0h
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";  // F0h
static_assert(cp437_glyphs.size() == 256);

}  // namespace reference
