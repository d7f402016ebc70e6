/*
 * Grows the hit list by hand: a full list moves into a larger block, about which the kernel is
 * advised before the first hit is written there.
 */
#include "host/content_search/hits_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace wexo::host::content_search {

void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::size_t kHugePage = 2u << 20;
  if (bytes < kHugePage) return;
  const auto page = static_cast<std::uintptr_t>(::getpagesize());
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down: madvise needs a page-aligned start, and the advice
  // must not reach pages shared with neighbouring memory.
  const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t to = (begin + bytes) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void reserve_hits(std::vector<ContentHit>& hits, std::size_t want) {
  std::vector<ContentHit> grown;
  grown.reserve(want);
  prefer_huge_pages(grown.data(), want * sizeof(ContentHit));
  grown.insert(grown.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  hits.swap(grown);
}

void make_room(std::vector<ContentHit>& hits) {
  if (hits.size() < hits.capacity()) return;
  constexpr std::size_t kLong = 1u << 12;
  // From no capacity the steps are 64, 128 and so on up to 4096, then 16384.
  reserve_hits(hits, std::max<std::size_t>(64, hits.capacity() * (hits.capacity() >= kLong ? 4 : 2)));
}

}  // namespace wexo::host::content_search
