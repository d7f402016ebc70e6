// The memory of the values read from text: the arena a document's nodes live in, the document at
// its front, and what AddressSanitizer builds do to the arena memory a change leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "json/value.h"

namespace wexo::json {

#if defined(__SANITIZE_ADDRESS__)
#define WEXO_JSON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXO_JSON_ASAN 1
#endif
#endif

namespace detail {

// Marks memory that a change left behind in an arena: under AddressSanitizer a use of it faults.
void abandon(const void* p, size_t n);

// The bytes an arena gives a text of n bytes. AddressSanitizer poisons memory by granules of 8
// bytes, and a granule that a live neighbour shares stays readable: in its builds every text
// takes whole granules of its own, so that a text left behind faults however short it is.
#ifdef WEXO_JSON_ASAN
inline constexpr size_t kTextAlign = 8;
#else
inline constexpr size_t kTextAlign = 1;
#endif
constexpr size_t text_room(size_t n) { return (n + kTextAlign - 1) & ~(kTextAlign - 1); }

// The memory of one document: chunks that grow in size, each taken from the front.
class Arena {
 public:
  struct Chunk {
    Chunk* prev;
  };

  explicit Arena(size_t first_chunk) : next_chunk_(first_chunk) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { free_chunks(last_); }

  void* allocate(size_t n, size_t align) {
    auto p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t{align} - 1);
    if (p + n > reinterpret_cast<uintptr_t>(end_)) return allocate_slow(n, align);
    cur_ = reinterpret_cast<char*>(p + n);
    return reinterpret_cast<void*>(p);
  }
  // Gives back the end of the last allocation made, `block` of `size` bytes, from `keep` bytes
  // on: later allocations take it, and its whole pages go back to the system now.
  void trim_last(void* block, size_t size, size_t keep);
  // Takes the chunks out of the arena, for free_chunks.
  Chunk* take() {
    cur_ = end_ = nullptr;
    return std::exchange(last_, nullptr);
  }
  static void free_chunks(Chunk* last);

 private:
  friend struct Document;
  void* allocate_slow(size_t n, size_t align);

  Chunk* last_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t next_chunk_;
};

// A value read from text, with the arena its nodes live in. It sits at the front of the arena's
// first chunk.
struct Document {
  // A document whose arena starts with a chunk of about `first_chunk` bytes.
  static Document* create(size_t first_chunk);
  // Destroys the document and gives back its arena.
  static void destroy(Document* d);

  explicit Document(size_t next_chunk) : arena(next_chunk) {}

  Arena arena;
  Value root;
};

}  // namespace detail

}  // namespace wexo::json
