// request_values: the numbers the server takes from a request's text, read
// apart from the connection (the server looks the text up and passes it).
//
//   history_seconds(value)    /api/history's "seconds" argument: VALUE
//                             nullopt (not given) is limits::history_default_s;
//                             digits only, at most 9, clamped to
//                             1..limits::history_max_s; anything else (an
//                             empty value too) nullopt, a 400
//   stream_start(id, newest)  the reading an event stream starts after:
//                             Last-Event-ID's (ID digits only, at most 19)
//                             when it is NEWEST or one of the
//                             limits::behind before it, else NEWEST (no
//                             header, an empty one, anything else)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor {

std::optional<int> history_seconds(std::optional<std::string_view> value);
std::uint64_t stream_start(std::string_view last_event_id, std::uint64_t newest);

}  // namespace monitor
