// What the standard holders of decoded values take in memory: a heap block, a text, a list's
// growth, a tree map's node and a hash map's. One accounting serves twice: json/footprint.h sums
// it over a value that is decoded already (what a queue of events holds), and the codecs charge it
// to the reader as they build a value (Reader::charge), so that a text whose values cost far more
// than their bytes (`{}` is two bytes and a whole record) is refused before it has cost much.
// The figures are estimates of libstdc++'s own: an allocator header and rounding per block, and
// a node's links as they are laid out there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace wexo::json {

// What the allocator adds to each block it hands out: its header, and rounding up.
inline constexpr std::size_t kBlockOverhead = 16;

namespace detail {

// A heap block asked for `bytes` (none for zero).
constexpr std::size_t block(std::size_t bytes) { return bytes == 0 ? 0 : bytes + kBlockOverhead; }

// The longest text that a std::string keeps in the string object itself.
inline const std::size_t kInlineText = std::string().capacity();

// A text of `size` bytes that has `capacity` room: a block of its own beyond the inline room.
inline std::size_t text_cost(std::size_t size, std::size_t capacity) {
  return capacity > kInlineText ? block(capacity + 1) : (size > kInlineText ? block(size + 1) : 0);
}
inline std::size_t text_cost(std::size_t size) { return text_cost(size, size); }

// What a std::vector's elements of `elem` bytes gain in room when it grows past `capacity` as
// libstdc++ grows it (to twice its size, or to one): the block then held is the new room.
constexpr std::size_t growth_cost(std::size_t capacity, std::size_t elem) {
  return capacity == 0 ? block(elem) : capacity * elem;
}

// A std::map node's links and colour, beside its pair.
inline constexpr std::size_t kMapNodeHeader = 32;
// A std::map node holding a `pair` of that size.
constexpr std::size_t map_node_cost(std::size_t pair) { return block(kMapNodeHeader + pair); }
// A std::unordered_map node: its link and the cached hash beside its pair, and about one bucket
// pointer per entry.
constexpr std::size_t hash_node_cost(std::size_t pair) { return block(2 * sizeof(void*) + pair) + sizeof(void*); }

// What a std::filesystem::path made from `text` holds beyond its text: with more than one
// component (a root "/", each name between slashes, an empty name after a trailing slash), an
// array of them, each a path with its own text. Counted from the text, before the path is made:
// "a/a/a/…" is two bytes a component that costs some fifty, and over a hundred while the path is
// built.
inline std::size_t path_parts_cost(std::string_view text) {
  std::size_t parts = 0, texts = 0;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') ++parts;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '/') ++i;
    if (i > start) {
      ++parts;
      texts += text_cost(i - start);
    }
  }
  if (parts > 0 && text.size() > 1 && text.back() == '/' && text.find_first_not_of('/') != std::string_view::npos)
    ++parts;
  if (parts <= 1) return 0;
  // The array is filled in batches of kPathBatch, growing by half its room or to the next batch,
  // moving into a new block each time: while the last batch moves in, the old block and the new
  // one (up to one and a half times the parts) are held at once, and the blocks before them stay
  // with the allocator for reuse. That peak, under four times the parts, is what building the
  // path takes; what it holds after is less.
  constexpr std::size_t kPathBatch = 64;
  const std::size_t room = parts <= kPathBatch ? parts : 4 * parts + kPathBatch;
  return block(sizeof(std::size_t) + room * (sizeof(std::filesystem::path) + sizeof(std::size_t))) + texts;
}

}  // namespace detail
}  // namespace wexo::json
