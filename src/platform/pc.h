// The PC as the program's own code sees it: byte-wide I/O ports, the
// interrupt vector table (DOS INT 21h functions 35h/25h) and the CPU's
// interrupt flag. Everything behind this surface lives in namespace pc
// (board.h); the program's code includes only this header.
#pragma once

#include <cstdint>

// A hardware interrupt handler, entered with further interrupts held off.
using INTVECTOR = void (*)();

// IN AL,DX / OUT DX,AL. Unknown ports read FFh and ignore writes.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);

// INT 21h AH=35h: the handler behind vector N.
INTVECTOR getvect(std::uint8_t N);
// INT 21h AH=25h: point vector N at HANDLER.
void setvect(std::uint8_t N, INTVECTOR HANDLER);

// CLI / STI. While interrupts are disabled no handler runs; one that becomes
// due meanwhile runs as soon as they are enabled again.
void disable();
void enable();
