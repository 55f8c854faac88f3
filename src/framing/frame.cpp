#include "frame.h"

#include "crc.h"
#include "hex.h"

bool CRCOK(const SERSTRING& S) {
  const int L = S.length();
  if (L <= 4) return false;
  if (!CHKHEX(COPY(S, L - 3, 4))) return false;
  CRCIN = 0;
  for (int i = 1; i <= L - 4; ++i) CRCUPDATE(S.at(i), CRCIN);
  // Folding the two check bytes behind the payload leaves 0 exactly when they
  // equal the payload's CRC.
  CRCUPDATE(HEXTOBYTE(COPY(S, L - 3, 2)), CRCIN);
  CRCUPDATE(HEXTOBYTE(COPY(S, L - 1, 2)), CRCIN);
  return CRCIN == 0;
}
