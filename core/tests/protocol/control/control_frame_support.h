// Hand-made control frame payloads, for the tests of what the frames hold and what a malformed
// one is refused with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wexo::protocol::control::testing {

// `v` in `width` little-endian bytes.
inline std::string le(std::uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// A body payload: request id, JSON length, JSON, blob.
inline std::string body(std::uint64_t req_id, std::string_view json, std::string_view blob = {}) {
  return le(req_id, 8) + le(json.size(), 4) + std::string(json) + std::string(blob);
}

// A frame of `kind` with `payload` that a decoder must refuse with `message`.
struct RefusalCase {
  const char* name;
  std::uint8_t kind;
  std::string payload;
  std::string message;  // the whole message, or a part of a JSON reader's message
};

}  // namespace wexo::protocol::control::testing
