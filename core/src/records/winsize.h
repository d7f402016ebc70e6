// Terminal size of a pane: character cells and the pixel size of one cell.
#pragma once

#include <cstdint>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::daemon {

struct WinSize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  uint16_t cell_w = 0;
  uint16_t cell_h = 0;

  bool operator==(const WinSize&) const = default;
};

}  // namespace wexo::daemon

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::WinSize> = record<daemon::WinSize>(
    "WinSize",
    field<&daemon::WinSize::cols>("cols"),
    field<&daemon::WinSize::rows>("rows"),
    field<&daemon::WinSize::cell_w>("cell_w"),
    field<&daemon::WinSize::cell_h>("cell_h"));

}  // namespace wexo::json

WEXO_JSON_DECLARE(daemon::WinSize);
