// SER: the serial driver. Programs an 8250-family UART for 9600 baud 8N1,
// receives under interrupt into a 1024-slot ring buffer, turns the byte stream
// into counted lines (CR, LF and CR LF each end one line), hands whole lines
// to the main program and transmits by polling, folding every transmitted
// character into CRCOUT.
//
// Sharing with the receive interrupt: the handler alone writes INN and
// LASTCHCR, the reader alone writes OUT; EMPTY and FULL are written by both,
// each at a single point. INN moves by one slot for each byte the handler
// stores, between its read of the data register and its end of interrupt,
// and stays put for a byte it does not store (the LF of a CR LF, a byte the
// full ring drops): the frame log tells stored, skipped and dropped bytes
// apart by that. The reader takes a whole line, a character at a time, tests
// OUT against INN, stores EMPTY and lowers INLINCNT with interrupts held off,
// so nothing the handler does is lost or hidden. The handler runs on the
// program's own thread (its interrupts are taken at the wait points), so
// only what another thread reads is atomic: ser::dropped, for the metrics.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc.h"
#include "sertext.h"

// Port bases and register offsets (added to the base).
constexpr std::uint16_t COM1BASE = 0x3F8;  // COM1
constexpr std::uint16_t COM2BASE = 0x2F8;  // COM2
constexpr std::uint16_t SER_IE = 1;        // interrupt enable
constexpr std::uint16_t SER_II = 2;        // interrupt identification
constexpr std::uint16_t SER_LC = 3;        // line control
constexpr std::uint16_t SER_MC = 4;        // modem control
constexpr std::uint16_t SER_LS = 5;        // line status
constexpr std::uint16_t SER_MS = 6;        // modem status
constexpr std::uint16_t SER_BL = 0;        // divisor latch low (DLAB on)
constexpr std::uint16_t SER_BM = 1;        // divisor latch high (DLAB on)

// 8259 interrupt controller.
constexpr std::uint16_t PIC_CMD = 0x20;  // command port: end of interrupt
constexpr std::uint16_t PIC_IMR = 0x21;  // interrupt mask register
constexpr std::uint8_t PIC_EOI = 0x20;   // non-specific end of interrupt

constexpr int BUFTOP = 1023;

struct CHARBUF {
  std::int16_t INN = 0;  // slot of the last character stored
  std::int16_t OUT = 0;  // slot of the last character taken
  unsigned char BUF[BUFTOP + 1] = {};
  bool EMPTY = true;  // nothing is left to read
  bool FULL = false;  // the handler is dropping input
};

extern std::uint16_t SERBASE;
extern bool SEROPEN;
extern INTVECTOR SEROLDVEC;
extern std::uint8_t SEROLDIMR;
extern CHARBUF SERINBUF;
extern bool LASTCHCR;
// Line ends received and not yet accounted for by a line read, those the full
// ring dropped included; it stops at ser::inlincnt_max and is cleared when a
// read leaves the ring empty.
extern std::uint16_t INLINCNT;

namespace ser {
constexpr std::uint16_t inlincnt_max = 0xFFFF;
// Bytes the handler has dropped because the ring was full, since the
// program started; counted, never reset. Read by the metrics' thread.
extern std::atomic<std::uint64_t> dropped;

// A trace of the lines taken (the frame log), null when none: READLNSER
// calls it with the receive interrupt still held off, with the line and the
// number of ring slots it took (its CR included); SERINBUF.OUT is already
// past them.
using TakeTrace = void (*)(const SERSTRING& line, int taken);
extern TakeTrace take_trace;
}  // namespace ser

void OPENSER(std::uint8_t COMNUM);
void CLOSESER(std::uint8_t COMNUM);
void SERISR();
SERSTRING READLNSER();
void WRITESER(const SERSTRING& S);
void WRITELNSER(const SERSTRING& S);
void SERINTOFF();
void SERINTON();
