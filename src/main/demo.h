// DEMO: the program's whole run, from the screen set-up to the port release.
#pragma once

#include <cstdint>

// The port handed to OPENSER and CLOSESER: always COM1.
extern std::uint8_t COMMPORT;
// Self-test results from STATUS.
extern bool ROMBAD, RAMBAD, DATABAD;

// Screen, contact, data mode, self-tests; when all passed: setup, key, go,
// monitor until ESC, kill and halt; then the port is closed and, one second
// later, DEMO returns (the program then ends with exit code 0).
void DEMO();
