// Terminal size of a pane: character cells and the pixel size of one cell.
#pragma once

#include <cstdint>

namespace wexo::daemon {

struct WinSize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  uint16_t cell_w = 0;
  uint16_t cell_h = 0;

  bool operator==(const WinSize&) const = default;
};

}  // namespace wexo::daemon
