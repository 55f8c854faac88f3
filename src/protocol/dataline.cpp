#include "dataline.h"

#include <cstdint>

#include "crt.h"

void DODATALINE(const SERSTRING& S) {
  int CODE = 0;
  const auto CHNL = static_cast<std::int16_t>(VALINT(COPY(S, 3, 2), CODE));
  const double T = VALREAL(COPY(S, 6, 6), CODE);
  const double F = VALREAL(COPY(S, 13, 8), CODE);
  WRITEINT(CHNL, 2);
  WRITESTR(":   ");
  WRITEREAL(T, 6, 2);
  WRITESTR(" K   ");
  WRITEREAL(F, 10, 3);
  WRITESTR(" Hz");
  WRITELN();
}
