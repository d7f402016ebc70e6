#include "base/shared_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace wexo {

namespace shared_block {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// Blocks of a huge page or more are mapped on a huge-page boundary and the system is asked to
// back them with huge pages (only a hint): filling them then takes one fault per 2 MiB rather
// than per 4 KiB, which on a virtual machine is most of what fresh memory costs.
Block* allocate(std::size_t size) {
  const std::size_t total = kHeader + size;
  void* at = nullptr;
  std::size_t mapped = 0;
  if (total >= kHugePage) {
    mapped = round_up(total, kHugePage);
    void* p = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = round_up(base, kHugePage);
    if (start > base) ::munmap(p, start - base);
    if (const std::uintptr_t tail = base + mapped + kHugePage - (start + mapped); tail > 0)
      ::munmap(reinterpret_cast<void*>(start + mapped), tail);
    at = reinterpret_cast<void*>(start);
    ::madvise(at, mapped, MADV_HUGEPAGE);
  } else {
    at = ::operator new(total);
  }
  auto* b = ::new (at) Block;
  b->refs.store(1, std::memory_order_relaxed);
  b->size = size;
  b->mapped = mapped;
  return b;
}

void free(Block* b) noexcept {
  const std::size_t mapped = b->mapped;
  b->~Block();
  if (mapped > 0) {
    ::munmap(b, mapped);
  } else {
    ::operator delete(static_cast<void*>(b));
  }
}

}  // namespace shared_block

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  block_ = shared_block::allocate(text.size());
  std::memcpy(shared_block::bytes(block_), text.data(), text.size());
  size_ = text.size() < shared_block::kWhole ? static_cast<std::uint32_t>(text.size()) : shared_block::kWhole;
}

std::pair<shared_block::Block*, std::size_t> TextArena::room(std::size_t bytes, std::size_t align) {
  // Blocks grow from 16 KiB, so that a few values cost little, to 4 MiB, so that millions cost
  // few blocks; a value of more than a quarter of the largest block gets a block of its own.
  constexpr std::size_t kFirst = 16u << 10;
  constexpr std::size_t kLargest = 4u << 20;
  if (block_ != nullptr) {
    const std::size_t at = (used_ + align - 1) / align * align;
    if (at <= block_->size && bytes <= block_->size - at) return {block_, at};
  }
  if (bytes > kLargest / 4) return {shared_block::allocate(bytes), 0};
  // Header and bytes together fill a power of two, a whole number of huge pages for the large.
  const std::size_t size = std::max(next_ == 0 ? kFirst : next_, bytes + shared_block::kHeader);
  next_ = std::min(size * 2, kLargest);
  shared_block::Block* fresh = shared_block::allocate(size - shared_block::kHeader);
  shared_block::release(block_);
  block_ = fresh;
  used_ = 0;
  return {block_, 0};
}

}  // namespace wexo
