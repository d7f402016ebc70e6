#include "base/base64.h"

#include <array>

#include <fmt/format.h>

namespace wexo::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> kTable = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

std::unexpected<Error> invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail(ErrorKind::InvalidData, fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : kPad);
    out.push_back(kPad);
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The checks run in a fixed order so that one input always yields the same message: a stray
// trailing symbol first, then every complete group but the last, then the last group (padding
// placement, its length, canonical padding, unused bits).
Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t rem = text.size() % 4;

  // A lone trailing byte outside the alphabet (say, a line feed) is named before anything else.
  if (rem == 1) {
    const unsigned char last = byte(text.size() - 1);
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(text.size() - 1, last);
  }

  // Every group of four but the last one, which may carry padding.
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve((text.size() + 3) / 4 * 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = kTable[byte(i + k)];
      if (m == kInvalid) return invalid_symbol(i + k, byte(i + k));
      v = (v << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  // The last group: up to four symbols, padding only at its end and only after two symbols.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    const unsigned char b = byte(i);
    if (b == kPad) {
      if (i - body < 2) return invalid_symbol(i, b);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    const std::uint8_t m = kTable[b];
    if (m == kInvalid) return invalid_symbol(i, b);
    last_symbol = b;
    morsels[symbols++] = m;
  }
  if (!text.empty() && symbols < 2)
    return fail(ErrorKind::InvalidData, fmt::format("Invalid input length: {}", body + symbols));
  if ((symbols + pads) % 4 != 0) return fail(ErrorKind::InvalidData, "Invalid padding");

  const std::size_t out_bytes = symbols * 6 / 8;
  const std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                          (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused = out_bytes == 0 ? ~0u : ~0u >> (out_bytes * 8);
  if ((v & unused) != 0) {
    return fail(ErrorKind::InvalidData,
                fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1));
  }
  for (std::size_t k = 0; k < out_bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
  return out;
}

}  // namespace wexo::base64
