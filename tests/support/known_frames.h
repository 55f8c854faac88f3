// Frames as they are on the wire, payload and then its four check digits:
// the host's commands, an escaped command, a parameterised query and reply,
// and the data line's own example. The program's framing and the
// simulator's are each held to this one list.
#pragma once

namespace testing_support {

struct KnownFrame {
  const char* payload;
  const char* wire;
};

inline constexpr KnownFrame known_frames[] = {
    {"?", "?C7BC"},
    {"G", "G3823"},
    {"H", "HC9CC"},
    {"X", "XDBFD"},
    {"D", "D0840"},
    {"\x1B"
     "D",
     "\x1B"
     "DD7C9"},
    {"K00", "K00DE9A"},
    {"R000", "R0006E30"},
    {"D 03 295.50 4999.875", "D 03 295.50 4999.8758E9D"},
};

}  // namespace testing_support
