// Framing of text sent to a pane as a paste.
#pragma once

#include <string>
#include <string_view>

namespace wexo::terminal::paste {

// The bracketed-paste markers: ESC [200~ and ESC [201~.
inline constexpr std::string_view kStart = "\x1b[200~";
inline constexpr std::string_view kEnd = "\x1b[201~";

// Normalises CR LF to LF, then either frames the text with `bracket` (bracketed set) or turns
// every LF into CR so that each line end arrives as the Enter key. A lone CR stays CR.
std::string paste_bytes(std::string_view text, bool bracketed);

// The start marker, the text without any ESC byte (so nothing inside can end the paste early),
// the end marker.
std::string bracket(std::string_view text);

}  // namespace wexo::terminal::paste
