// The fixed screen and the monitor loop.
//
//   row 1      "VARKENSTOLDE" at column 1, "DEMO PROGRAM" at 34, "TAMBRIXOLE" at 68
//   rows 3-23  the output window, columns 1-79: messages and data rows scroll here
//   row 25     "USE COM1:" at column 1, "PRESS <ESC> TO QUIT" at 25
//
// Title and footer are written once; clearing the window leaves them alone.
#pragma once

// The last key read; shared by the monitor loop and the program driver.
extern unsigned char CH;

// Clears the screen, writes title and footer, sets the output window and puts
// the cursor at its top-left.
void SETUPSCREEN();

// Until ESC: each pass takes at most one key and at most one line, and prints
// every valid data line. Other lines and other keys have no effect.
void MONITOR();
