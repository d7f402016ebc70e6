// How much the pane client reads at a time; its tests size their messages past these.
#pragma once

#include <cstddef>

namespace wexo::clients {

// `recv` reads this much at a time, and keeps whatever lies past the frame it returns.
inline constexpr std::size_t kRecvChunk = 16384;
// `PaneSession::checked` reads this much at a time while it waits for a refusal.
inline constexpr std::size_t kCheckChunk = 4096;

}  // namespace wexo::clients
