// Counting in a searched text: the line number of a hit and its column.
#pragma once

#include <cstdint>
#include <string_view>

namespace wexo::host::content_search {

// The number of LF bytes in the text.
std::uint64_t count_lf(std::string_view text);

// The number of characters (Unicode scalar values) in the text.
std::size_t chars(std::string_view text);

}  // namespace wexo::host::content_search
