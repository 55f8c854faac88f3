// The setup record: the reply to "D", one line with every field at a fixed
// position (1-based; the check digits follow position 240):
//   1 "R" | 2-9 SERIALNUM | 10-17 UNITNAME | 18-23 MAXTEMP (real) |
//   24 LINETERM | 25-48 CHNLTYPE, 2 hex digits each | 49-144 CHNLLABEL,
//   8 characters each | 145-168 TRATE, 2-character integer / 10 each |
//   169-240 TCONST, 6 characters each.
// Text fields are stored as cut, blanks included; a short reply leaves later
// fields shorter or empty. A field that does not convert reads as 0.
#pragma once

#include <cstdint>

#include "sertext.h"

constexpr int NCHNL = 12;

// A per-channel table, indexed 1..NCHNL like every channel array.
template <typename T>
struct CHNLARRAY {
  T V[NCHNL] = {};
  T& operator[](int I) { return V[I - 1]; }
  const T& operator[](int I) const { return V[I - 1]; }
};

extern SERSTRING SERIALNUM;
extern SERSTRING UNITNAME;
extern double MAXTEMP;
// NUL when the reply is too short to name one.
extern unsigned char LINETERM;
// 0 where the field is not two uppercase hex digits.
extern CHNLARRAY<std::uint8_t> CHNLTYPE;
extern CHNLARRAY<SERSTRING> CHNLLABEL;
extern CHNLARRAY<double> TRATE;
extern CHNLARRAY<SERSTRING> TCONST;

// Requests the record until a reply starting with "R" comes, then decodes it;
// the reply stays in S.
void LOADSETUPDATA();
