// Terminal size of a pane: character cells and the pixel size of one cell.
#pragma once

#include <cstdint>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::records {

struct WinSize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  uint16_t cell_w = 0;
  uint16_t cell_h = 0;

  bool operator==(const WinSize&) const = default;
};

}  // namespace wexo::records

namespace wexo::json {

template <>
inline constexpr auto schema<records::WinSize> = record<records::WinSize>(
    "WinSize",
    field<&records::WinSize::cols>("cols"),
    field<&records::WinSize::rows>("rows"),
    field<&records::WinSize::cell_w>("cell_w"),
    field<&records::WinSize::cell_h>("cell_h"));

}  // namespace wexo::json

WEXO_JSON_DECLARE(records::WinSize);
