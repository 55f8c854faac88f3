/*
 * Requests the setup record, cuts the reply left in S into the globals by position, then hands a
 * summary to readings. S must keep that reply until the last field is cut, so no other transaction
 * may run in between.
 */
#include "setup.h"

#include "commands.h"
#include "hex.h"
#include "readings.h"
#include "transaction.h"

SERSTRING SERIALNUM;
SERSTRING UNITNAME;
double MAXTEMP = 0;
unsigned char LINETERM = 0;
CHNLARRAY<std::uint8_t> CHNLTYPE;
CHNLARRAY<SERSTRING> CHNLLABEL;
CHNLARRAY<double> TRATE;
CHNLARRAY<SERSTRING> TCONST;

namespace {
// Tells readings what the record said, labels and all.
void note_setup_record(bool max_temp_ok) {
  readings::Setup r;
  r.serial = SERIALNUM.str();
  r.unit = UNITNAME.str();
  if (max_temp_ok) r.max_temp = MAXTEMP;
  for (int i = 1; i <= NCHNL; ++i) r.labels[static_cast<std::size_t>(i - 1)] = CHNLLABEL[i].str();
  readings::note_setup(r);
}
}  // namespace

void LOADSETUPDATA() {
  protocol::send_until("D", "R");
  int CODE = 0;
  SERIALNUM = COPY(S, 2, 8);
  UNITNAME = COPY(S, 10, 8);
  MAXTEMP = VALREAL(COPY(S, 18, 6), CODE);
  // Kept now because the TRATE loop overwrites CODE.
  const bool MAXTEMPOK = CODE == 0;
  LINETERM = S.at(24);
  // K starts two short since this loop advances before it cuts: channel 1 reads at 25, channel 12
  // at 47.
  int K = 23;
  for (int I = 1; I <= NCHNL; ++I) {
    K += 2;
    CHNLTYPE[I] = HEXTOBYTE(COPY(S, K, 2));
  }
  K = 49;
  for (int I = 1; I <= NCHNL; ++I) {
    CHNLLABEL[I] = COPY(S, K, 8);
    K += 8;
  }
  K = 145;
  for (int I = 1; I <= NCHNL; ++I) {
    const std::int32_t N = VALINT(COPY(S, K, 2), CODE);
    // The text "25" gives 2.5.
    TRATE[I] = N / 10.0;
    K += 2;
  }
  K = 169;
  for (int I = 1; I <= NCHNL; ++I) {
    TCONST[I] = COPY(S, K, 6);
    K += 6;
  }
  note_setup_record(MAXTEMPOK);
}
