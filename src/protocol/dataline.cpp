#include "dataline.h"

#include <cstdint>
#include <optional>

#include "crt.h"
#include "readings.h"

void DODATALINE(const SERSTRING& S) {
  // After the port was taken again, until the instrument there is known to
  // be the run's own, its lines are not shown, recorded or served.
  if (readings::hold_data_line()) return;
  int CODE = 0, TCODE = 0, FCODE = 0;
  const auto CHNL = static_cast<std::int16_t>(VALINT(COPY(S, 3, 2), CODE));
  const double T = VALREAL(COPY(S, 6, 6), TCODE);
  const double F = VALREAL(COPY(S, 13, 8), FCODE);
  readings::note_reading(CODE == 0 ? std::optional<int>(CHNL) : std::nullopt,
                         TCODE == 0 ? std::optional<double>(T) : std::nullopt,
                         FCODE == 0 ? std::optional<double>(F) : std::nullopt);
  WRITEINT(CHNL, 2);
  WRITESTR(":   ");
  WRITEREAL(T, 6, 2);
  WRITESTR(" K   ");
  WRITEREAL(F, 10, 3);
  WRITESTR(" Hz");
  WRITELN();
}
