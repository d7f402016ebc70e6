#include "base/keyed_hash.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/posix.h"

namespace wexo {

namespace {

std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n != 0) std::memcpy(&w, p, n);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

struct Key {
  std::uint64_t k0, k1;
};

Key draw_key() {
  std::array<std::uint8_t, 16> bytes;
  fill_random(bytes);
  return {load_le(reinterpret_cast<const char*>(bytes.data()), 8), load_le(reinterpret_cast<const char*>(bytes.data()) + 8, 8)};
}

}  // namespace

// Written here rather than taken from a library: OpenSSL has SipHash only behind EVP_MAC, whose
// context and parameters cost far more than the hash of a short key, and libsodium only
// SipHash-2-4 behind a call into a shared library; the object index hashes a key per lookup.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  for (const char* end = p + (n & ~std::size_t{7}); p != end; p += 8) {
    const std::uint64_t m = load_le(p, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  const std::uint64_t last = load_le(p, n & 7) | (static_cast<std::uint64_t>(n) << 56);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t keyed_hash(std::string_view bytes) {
  static const Key key = draw_key();
  return siphash13(key.k0, key.k1, bytes);
}

}  // namespace wexo
