#include "line.h"

#include "crc.h"
#include "frame.h"
#include "hex.h"
#include "sertext.h"

namespace sim {

std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t acc = 0;
  for (char c : bytes) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return acc;
}

std::string check_digits(std::uint16_t crc) { return HEX4(crc).str(); }

std::string frame(std::string_view payload) { return std::string(payload) + check_digits(crc16(payload)); }

std::optional<std::string> frame_payload(std::string_view received) {
  // A frame the host can send fits a SERSTRING; anything longer is not one.
  if (received.size() > static_cast<std::size_t>(SERSTRMAX)) return std::nullopt;
  if (!CRCOK(SERSTRING(received))) return std::nullopt;
  // Relies on the check above: with fewer than four characters, size() - 4 would wrap around.
  return std::string(received.substr(0, received.size() - 4));
}

}  // namespace sim
