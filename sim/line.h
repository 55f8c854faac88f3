// The instrument's line frame: payload, four uppercase check digits (the
// CRC-16 of the payload, see crc.h), then the line end. These helpers work on
// std::string so that they also serve lines longer than the 255 characters a
// SERSTRING holds (the deliberate overlong line of --long-line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// CRC-16 of the frame over BYTES.
std::uint16_t crc16(std::string_view bytes);

// The four check digits of CRC, most significant first.
std::string check_digits(std::uint16_t crc);

// PAYLOAD followed by its check digits (no line end).
std::string frame(std::string_view payload);

// The payload of a received frame (line end removed) when its check digits
// are present, uppercase and right; nullopt otherwise.
std::optional<std::string> frame_payload(std::string_view received);

}  // namespace sim
