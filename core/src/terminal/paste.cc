/*
 * Unifies a paste's line ends, then either frames the text with the markers or sends its line ends
 * as Enter.
 */
#include "terminal/paste.h"

namespace wexo::terminal::paste {

std::string paste_bytes(std::string_view text, bool bracketed) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
    normal.push_back(text[i]);
  }
  if (bracketed) return bracket(normal);
  for (char& c : normal)
    if (c == '\n') c = '\r';
  return normal;
}

std::string bracket(std::string_view text) {
  std::string out;
  out.reserve(text.size() + kStart.size() + kEnd.size());
  out.append(kStart);
  // A marker inside the text loses its ESC and arrives as plain characters, [201~ for the end
  // marker.
  for (char c : text)
    if (c != '\x1b') out.push_back(c);
  out.append(kEnd);
  return out;
}

}  // namespace wexo::terminal::paste
