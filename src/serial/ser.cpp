#include "ser.h"

#include "crc.h"
#include "crt.h"

namespace {
constexpr std::uint8_t MC_OUT2 = 0x08;    // gates the UART's interrupt onto the IRQ line
constexpr std::uint8_t MC_DTRRTS = 0x03;  // DTR, RTS
constexpr std::uint8_t LS_THRE = 0x20;    // transmit holding register empty
constexpr std::uint8_t LC_DLAB_8N1 = 0x83;
constexpr std::uint8_t LC_8N1 = 0x03;
constexpr std::uint8_t IE_RDA = 0x01;  // received data available

std::uint8_t vector_of(std::uint8_t comnum) { return comnum == 1 ? 0x0C : 0x0B; }
std::uint8_t imr_mask_of(std::uint8_t comnum) { return comnum == 1 ? 0xEF : 0xF7; }
std::int16_t next_slot(std::int16_t p) { return static_cast<std::int16_t>((p + 1) & BUFTOP); }
}  // namespace

std::uint16_t SERBASE = COM1BASE;
bool SEROPEN = false;
INTVECTOR SEROLDVEC = nullptr;
std::uint8_t SEROLDIMR = 0;
CHARBUF SERINBUF;
bool LASTCHCR = false;
std::uint16_t INLINCNT = 0;
namespace ser {
std::atomic<std::uint64_t> dropped{0};
TakeTrace take_trace = nullptr;
}  // namespace ser

void SERINTOFF() { outportb(SERBASE + SER_MC, inportb(SERBASE + SER_MC) & ~MC_OUT2); }

void SERINTON() { outportb(SERBASE + SER_MC, inportb(SERBASE + SER_MC) | MC_OUT2); }

void OPENSER(std::uint8_t COMNUM) {
  LASTCHCR = false;
  INLINCNT = 0;
  SERBASE = COMNUM == 1 ? COM1BASE : COM2BASE;
  SERINTOFF();
  SERINBUF.INN = 0;
  SERINBUF.OUT = 0;
  SERINBUF.EMPTY = true;
  SERINBUF.FULL = false;
  outportb(SERBASE + SER_LC, LC_DLAB_8N1);
  outportb(SERBASE + SER_BL, 12);  // 1.8432 MHz / 16 / 12 = 9600 baud
  outportb(SERBASE + SER_BM, 0);
  outportb(SERBASE + SER_LC, LC_8N1);
  SEROLDVEC = getvect(vector_of(COMNUM));
  setvect(vector_of(COMNUM), SERISR);
  SEROLDIMR = inportb(PIC_IMR);
  outportb(PIC_IMR, SEROLDIMR & imr_mask_of(COMNUM));
  outportb(SERBASE + SER_IE, IE_RDA);
  // Reading every register once clears whatever the UART had pending.
  for (std::uint16_t R = 0; R <= SER_LS; ++R) (void)inportb(SERBASE + R);
  SERINTON();
  SEROPEN = true;
}

void CLOSESER(std::uint8_t COMNUM) {
  if (!SEROPEN) return;
  DELAYMS(10);
  SERINTOFF();
  outportb(SERBASE + SER_MC, inportb(SERBASE + SER_MC) & ~MC_DTRRTS);
  setvect(vector_of(COMNUM), SEROLDVEC);
  outportb(PIC_IMR, SEROLDIMR);
  SEROPEN = false;
}

void SERISR() {
  // DOG: the byte as the UART delivered it; X is what goes into the ring.
  const unsigned char DOG = inportb(SERBASE);
  unsigned char X = DOG;
  bool SKIP = false;
  if (X == LF) {
    if (LASTCHCR)
      SKIP = true;
    else
      X = CR;
  }
  if (!SKIP) {
    // The count stops at its top instead of wrapping to 0, which would hide
    // every line still in the ring; the reader clears it once the ring is
    // empty.
    if (X == CR && INLINCNT != ser::inlincnt_max) ++INLINCNT;
    if (!SERINBUF.FULL) {
      const std::int16_t NEXT = next_slot(SERINBUF.INN);
      if (NEXT != SERINBUF.OUT) {
        SERINBUF.INN = NEXT;
        SERINBUF.BUF[NEXT] = X;
        SERINBUF.EMPTY = false;
      } else {
        SERINBUF.FULL = true;
        ser::dropped.fetch_add(1, std::memory_order_relaxed);
      }
    } else {
      ser::dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  LASTCHCR = (DOG == CR);
  outportb(PIC_CMD, PIC_EOI);
}

SERSTRING READLNSER() {
  int I = 0;
  SERSTRING RESULT;
  unsigned char CH = 0;
  // The whole line is taken with the receive interrupt held off, a character
  // at a time: the test of OUT against INN and the store of EMPTY cannot be
  // split by the handler, and a line costs one critical section, not one per
  // character.
  disable();
  while (!SERINBUF.EMPTY && I < SERSTRMAX && CH != CR) {
    SERINBUF.OUT = next_slot(SERINBUF.OUT);
    CH = SERINBUF.BUF[SERINBUF.OUT];
    ++I;
    if (CH != CR) RESULT.push(CH);
    SERINBUF.FULL = false;
    if (SERINBUF.OUT == SERINBUF.INN) SERINBUF.EMPTY = true;
  }
  // A line cut at 255 characters with the rest still waiting has not had its
  // line end taken yet: the count stays, and the rest comes with the next call.
  // Once the ring is empty every line end still counted was dropped by the
  // full ring: none of them can be read any more, so the count starts over.
  // Both happen before the handler may run again.
  const bool CUTSHORT = I == SERSTRMAX && CH != CR && !SERINBUF.EMPTY;
  if (SERINBUF.EMPTY)
    INLINCNT = 0;
  else if (!CUTSHORT && INLINCNT > 0)
    --INLINCNT;
  if (ser::take_trace) ser::take_trace(RESULT, I);
  enable();
  return RESULT;
}

void WRITESER(const SERSTRING& S) {
  for (int I = 1; I <= S.length(); ++I) {
    const unsigned char C = S.at(I);
    CRCUPDATE(C, CRCOUT);
    while ((inportb(SERBASE + SER_LS) & LS_THRE) == 0) {
    }
    outportb(SERBASE, C);
  }
}

void WRITELNSER(const SERSTRING& S) {
  SERSTRING T = S;
  T.push(CR);
  WRITESER(T);
}
