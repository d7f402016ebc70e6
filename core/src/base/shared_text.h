// Immutable texts and short lists that share reference-counted blocks of memory, and the arena
// that cuts many of them out of a few large blocks. A value owns a reference to its block, so it
// stays valid however it is copied, moved or kept, and the block goes with its last value. Made
// for results of many small parts (hundreds of thousands of search hits): one allocation serves
// thousands of them, where separate strings and vectors would cost several allocations each.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wexo {

namespace shared_block {

// The header of a block; its bytes follow.
struct Block {
  std::atomic<std::size_t> refs;
  std::size_t size;     // bytes after the header
  std::size_t mapped;   // bytes of the whole mapping when the block was mapped, else 0
};

inline constexpr std::size_t kHeader = 32;  // keeps the bytes 16-byte aligned
static_assert(sizeof(Block) <= kHeader);

inline char* bytes(Block* b) noexcept { return reinterpret_cast<char*>(b) + kHeader; }

// A block of at least `size` bytes, held once by the caller.
Block* allocate(std::size_t size);
void free(Block* b) noexcept;

inline void retain(Block* b) noexcept {
  if (b != nullptr) b->refs.fetch_add(1, std::memory_order_relaxed);
}
inline void release(Block* b) noexcept {
  if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free(b);
}

// A size that does not fit 32 bits: the value is its block's whole content.
inline constexpr std::uint32_t kWhole = std::numeric_limits<std::uint32_t>::max();

}  // namespace shared_block

class TextArena;

// An immutable text. Copying shares it.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text);  // NOLINT: a copy of the text in a block of its own
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& o) noexcept : block_(o.block_), offset_(o.offset_), size_(o.size_) {
    shared_block::retain(block_);
  }
  SharedText(SharedText&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)), offset_(std::exchange(o.offset_, 0)), size_(std::exchange(o.size_, 0)) {}
  SharedText& operator=(SharedText o) noexcept {
    std::swap(block_, o.block_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~SharedText() { shared_block::release(block_); }

  std::string_view view() const noexcept {
    if (block_ == nullptr) return {};
    if (size_ == shared_block::kWhole) return {shared_block::bytes(block_), block_->size};
    return {shared_block::bytes(block_) + offset_, size_};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size_ == 0; }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <class S>
    requires(std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<S, SharedText>)
  friend bool operator==(const SharedText& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  friend class TextArena;
  // Takes over one reference to `block`.
  SharedText(shared_block::Block* block, std::uint32_t offset, std::uint32_t size) noexcept
      : block_(block), offset_(offset), size_(size) {}

  shared_block::Block* block_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

// An immutable list of small plain values (at most a pointer's size and alignment). A list of
// one keeps its value in place; longer lists live in a block. Copying shares it.
template <class T>
class CompactList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(sizeof(T) <= sizeof(void*) && alignof(T) <= alignof(void*));

 public:
  CompactList() noexcept { slot_.block = nullptr; }
  CompactList(std::initializer_list<T> items) : CompactList(std::span<const T>(items.begin(), items.size())) {}
  explicit CompactList(std::span<const T> items) {
    slot_.block = nullptr;
    if (items.size() == 1) {
      ::new (static_cast<void*>(slot_.one)) T(items[0]);
      size_ = 1;
    } else if (!items.empty()) {
      slot_.block = shared_block::allocate(items.size_bytes());
      std::memcpy(shared_block::bytes(slot_.block), items.data(), items.size_bytes());
      size_ = items.size() < shared_block::kWhole ? static_cast<std::uint32_t>(items.size()) : shared_block::kWhole;
    }
  }
  CompactList(const CompactList& o) noexcept : slot_(o.slot_), offset_(o.offset_), size_(o.size_) {
    if (size_ > 1) shared_block::retain(slot_.block);
  }
  CompactList(CompactList&& o) noexcept : slot_(o.slot_), offset_(o.offset_), size_(std::exchange(o.size_, 0)) {
    o.slot_.block = nullptr;
  }
  CompactList& operator=(CompactList o) noexcept {
    std::swap(slot_, o.slot_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~CompactList() {
    if (size_ > 1) shared_block::release(slot_.block);
  }

  std::size_t size() const noexcept {
    return size_ == shared_block::kWhole ? slot_.block->size / sizeof(T) : size_;
  }
  bool empty() const noexcept { return size_ == 0; }
  const T* data() const noexcept {
    if (size_ == 1) return std::launder(reinterpret_cast<const T*>(slot_.one));
    if (size_ == 0) return nullptr;
    return reinterpret_cast<const T*>(shared_block::bytes(slot_.block) + offset_);
  }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  const T& front() const noexcept { return data()[0]; }
  const T& back() const noexcept { return data()[size() - 1]; }
  std::span<const T> span() const noexcept { return {data(), size()}; }

  friend bool operator==(const CompactList& a, const CompactList& b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  friend class TextArena;
  union Slot {
    shared_block::Block* block;
    alignas(T) unsigned char one[sizeof(T)];
  };
  // Takes over one reference to `block`.
  CompactList(shared_block::Block* block, std::uint32_t offset, std::uint32_t size) noexcept
      : offset_(offset), size_(size) {
    slot_.block = block;
  }

  Slot slot_;
  std::uint32_t offset_ = 0;  // of the first value in the block
  std::uint32_t size_ = 0;
};

// Hands out texts and lists carved from blocks that grow up to a few megabytes (the large ones
// backed by huge pages where the system allows, so that filling them faults rarely). A block is
// freed when the arena has moved on and the last value in it is gone.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() { shared_block::release(block_); }

  SharedText text(std::string_view s) {
    return write(s.size(), [&](char* out) {
      std::memcpy(out, s.data(), s.size());
      return s.size();
    });
  }

  // A text written in place: `fill(out)` writes at most `most` bytes to `out` and returns how
  // many it wrote.
  template <class Fill>
  SharedText write(std::size_t most, Fill&& fill) {
    auto [block, offset] = room(most, 1);
    const std::size_t n = fill(shared_block::bytes(block) + offset);
    return finish<SharedText>(block, offset, n, n);
  }

  template <class T>
  CompactList<T> list(std::span<const T> items) {
    if (items.size() <= 1) return CompactList<T>(items);
    auto [block, offset] = room(items.size_bytes(), alignof(T));
    std::memcpy(shared_block::bytes(block) + offset, items.data(), items.size_bytes());
    return finish<CompactList<T>>(block, offset, items.size_bytes(), items.size());
  }

 private:
  // Room for `bytes` bytes at `align`: in the current block (perhaps a fresh one), or for a
  // value too large for blocks, in a block of its own.
  std::pair<shared_block::Block*, std::size_t> room(std::size_t bytes, std::size_t align);

  // The value of `count` items over `bytes` bytes at `offset`. The current block gains a
  // reference for it and the arena's place moves past it; a block of its own is handed over.
  template <class V>
  V finish(shared_block::Block* block, std::size_t offset, std::size_t bytes, std::size_t count) {
    if (block != block_) {
      block->size = bytes;
      return V(block, 0, count < shared_block::kWhole ? static_cast<std::uint32_t>(count) : shared_block::kWhole);
    }
    shared_block::retain(block);
    used_ = offset + bytes;
    return V(block, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
  }

  shared_block::Block* block_ = nullptr;
  std::size_t used_ = 0;
  std::size_t next_ = 0;  // the size of the next block
};

}  // namespace wexo
