/*
 * Picks the part of a matched line to show, then cuts out its text and places the match ranges in
 * it. window() settles byte offsets: cut for the dropped start, from and to within what remains.
 * excerpt() has that Window write the text and convert the pairs.
 */
#include "host/content_search_excerpt.h"

#include <string>

#include "base/unicode.h"
#include "host/content_search.h"

namespace wexo::host::content_search {

Window window(std::string_view line, std::size_t first) {
  constexpr std::size_t kWindow = 200;
  constexpr std::size_t kBefore = 40;
  std::size_t lead = 0;
  while (lead < line.size()) {
    const char c = line[lead];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {  // the ASCII white space
      ++lead;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) break;
    auto d = unicode::decode_one(line.substr(lead));
    if (!d.scalar || !unicode::is_white_space(*d.scalar)) break;
    lead += d.length;
  }
  Window w;
  // A match may begin inside the leading white space: with first 2 and lead 5 only 2 bytes go.
  w.cut = std::min(first, lead);
  const std::string_view body = line.substr(w.cut);
  w.body = body.size();
  w.to = body.size();
  // No more bytes than the window holds characters means no more characters either.
  if (body.size() > kWindow && unicode::char_count(body) > kWindow) {
    // Byte offsets of each scalar's start in body.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < body.size(); i += unicode::decode_one(body.substr(i)).length) starts.push_back(i);
    const std::size_t first_rel = first - w.cut;
    // An empty match at the line's end has no character there and gives starts.size(), which still
    // leaves a valid start 40 characters back.
    const std::size_t first_index =
        static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), first_rel) - starts.begin());
    // Counted in characters: a match at 100 shows 60 up to 260, one at 10 shows 0 up to 200.
    const std::size_t start_index = first_index >= kBefore ? first_index - kBefore : 0;
    w.from = starts[start_index];
    w.to = start_index + kWindow < starts.size() ? starts[start_index + kWindow] : body.size();
  }
  return w;
}

std::pair<std::string, std::vector<ContentRange>> excerpt(std::string_view line,
                                                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  // pairs must hold at least one match; the first one places the window.
  const Window w = window(line, pairs.front().first);
  std::string text;
  text.resize_and_overwrite(w.text_size(), [&](char* out, std::size_t) { return w.write(line, out); });
  std::vector<ContentRange> ranges;
  w.ranges(pairs, ranges);
  return {std::move(text), std::move(ranges)};
}

}  // namespace wexo::host::content_search
