// One command transaction: the payload goes out with its check digits and a
// CR, then up to 200 polls of 10 ms wait for the first valid reply. Data lines
// that arrive meanwhile are printed and the wait goes on; invalid lines are
// dropped. The receive buffer is not emptied first, so a valid line already
// waiting is taken as the reply.
#pragma once

#include "sertext.h"

// The shared text: every command payload and reply, and every line the
// monitor loop reads.
extern SERSTRING S;

// The no-reply marker: five blanks.
extern const SERSTRING NORSP;

// In: the payload. Out: the reply line (payload and check digits) or NORSP.
void SENDCMDWAITRSP(SERSTRING& S);
SERSTRING WAITRSP();
