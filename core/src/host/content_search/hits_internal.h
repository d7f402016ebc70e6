// Room for the hit list of a content search, which may grow to hundreds of thousands of hits.
#pragma once

#include <cstddef>
#include <vector>

#include "host/host.h"
#include "records/host_records.h"

namespace wexo::host::content_search {

// Asks the kernel to back the whole pages of a large block of fresh memory with huge pages: a
// fault per 2 MB rather than per 4 KB when it is first written (only a hint).
void prefer_huge_pages(const void* data, std::size_t bytes);

// Room for `want` hits, in memory that the kernel is asked to back with huge pages when it is
// large. Hundreds of thousands of hits spend more time getting fresh memory from the kernel than
// searching, and capacity not yet written costs no memory, only address space.
void reserve_hits(std::vector<ContentHit>& hits, std::size_t want);

// Room for one more hit. A long hit list grows fourfold rather than twofold: the lists it leaves
// behind, written once and dropped, add up to a third of the final one rather than all of it.
void make_room(std::vector<ContentHit>& hits);

}  // namespace wexo::host::content_search
