// The line loop of the content search (line_loop.cc), over a whole text or over a file
// a piece of whole lines at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/shared_text.h"
#include "host/content_search/count_internal.h"
#include "host/content_search/engine_internal.h"

namespace wexo::host::content_search {

// What one file's search carries from one piece of it to the next.
struct FileHits {
  std::uint64_t line = 1;       // the number of the line that starts at `counted` in the piece
  std::size_t counted = 0;
  std::uint64_t from_file = 0;  // the hits the file has given
  SharedText path;              // the hits' path, from the first hit on

  // On to the piece after `piece`, which ends with an LF.
  void next_piece(std::string_view piece) {
    line += count_lf(piece.substr(counted));
    counted = 0;
  }
};

// search_text over one piece of a file: the whole text, or whole lines (each ending with an LF,
// or the file's last line) of a query whose lines give hits by their own text (LinePlan::
// line_local), with what the file's earlier pieces left in `file`.
SearchEnd search_piece(const Engine& engine, std::string_view text, std::string_view path, std::uint64_t per_file_cap,
                       std::uint64_t max_hits, ContentResults& results, TextArena& arena, Scratch& scratch,
                       FileHits& file);

}  // namespace wexo::host::content_search
