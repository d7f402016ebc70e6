// A hash of texts for tables whose keys come from outside: SipHash-1-3 under a key drawn at random
// once per process. A fixed hash lets whoever writes the keys pick ones that share a table slot,
// and every insertion and lookup then walks all the others; under an unknown key such keys cannot
// be found in advance. The values differ from one process to the next, so they are never stored
// or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace wexo {

// SipHash-1-3 of `bytes` under the key (k0, k1): k0 is the key's first eight bytes read as a
// little-endian number, k1 the next eight.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// SipHash-1-3 of `bytes` under this process's key.
std::uint64_t keyed_hash(std::string_view bytes);

// keyed_hash as the hash of an unordered container of strings, looked up by std::string_view too.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return keyed_hash(s); }
};

// A table from texts that come from outside (a settings file, an agent's files) to values.
template <class V>
using TextMap = std::unordered_map<std::string, V, KeyedHash, std::equal_to<>>;

// A set of such texts.
using TextSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

}  // namespace wexo
