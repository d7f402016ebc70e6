// The pane protocol's frame kinds as this server reads and writes them, and the payloads of the
// server's messages. Kinds are named here once; the code never uses bare numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace wexo::standin::wire {

// Client to server.
inline constexpr std::uint8_t SPAWN = 1;
inline constexpr std::uint8_t ATTACH = 2;
inline constexpr std::uint8_t INPUT = 3;
inline constexpr std::uint8_t RESIZE = 4;
inline constexpr std::uint8_t DETACH = 5;
inline constexpr std::uint8_t KILL = 6;
inline constexpr std::uint8_t LIST = 7;
inline constexpr std::uint8_t SHUTDOWN = 8;
inline constexpr std::uint8_t SPAWN_SHELL = 9;
inline constexpr std::uint8_t VERSION = 40;
inline constexpr std::uint8_t QUERY_PROCS = 50;
inline constexpr std::uint8_t SPAWN_OWNED = 53;
inline constexpr std::uint8_t OBSERVE = 54;
inline constexpr std::uint8_t SEND_INPUT = 55;
inline constexpr std::uint8_t HANDOFF = 56;

// Server to client.
inline constexpr std::uint8_t SPAWNED = 1;
inline constexpr std::uint8_t SNAPSHOT = 2;
inline constexpr std::uint8_t OUTPUT = 3;
inline constexpr std::uint8_t PROMPT = 5;
inline constexpr std::uint8_t EXITED = 6;
inline constexpr std::uint8_t PANE_LIST = 7;
inline constexpr std::uint8_t ERROR = 8;
inline constexpr std::uint8_t SIZE = 9;
inline constexpr std::uint8_t VERSION_INFO = 40;
inline constexpr std::uint8_t PROCS = 50;
inline constexpr std::uint8_t INPUT_ACK = 51;

template <class T>
std::string payload(const T& value) {
  return json::to_string(value);
}

// [active, at_prompt, last_exit]
inline std::string prompt_payload(bool active, bool at_prompt, std::optional<std::int32_t> last_exit) {
  return payload(std::tuple<bool, bool, std::optional<std::int32_t>>{active, at_prompt, last_exit});
}

}  // namespace wexo::standin::wire
