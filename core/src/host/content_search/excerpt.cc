#include "host/content_search/excerpt_internal.h"

#include <array>
#include <string>

#include "base/unicode.h"
#include "host/content_search/search.h"

namespace wexo::host::content_search {

Window window(std::string_view line, std::size_t first) {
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
  w.cut = std::min(first, lead);
  const std::string_view body = line.substr(w.cut);
  w.body = body.size();
  w.to = body.size();
  // No more bytes than the window holds characters means no more characters either.
  if (body.size() > kWindowChars && unicode::char_count(body) > kWindowChars) {
    // Characters are counted up to the first match's, keeping where the last kCharsBefore + 1 of
    // them start, then kWindowChars on from the window's start: no list of every character of a
    // long line.
    const std::size_t first_rel = first - w.cut;
    const auto next = [&](std::size_t i) { return i + unicode::decode_one(body.substr(i)).length; };
    std::array<std::size_t, kCharsBefore + 1> recent{};
    std::size_t index = 0;  // characters before `at`, which is where the next one starts
    std::size_t at = 0;
    for (; at < body.size() && at < first_rel; at = next(at)) recent[index++ % recent.size()] = at;
    const std::size_t start_index = index >= kCharsBefore ? index - kCharsBefore : 0;
    w.from = start_index == index ? at : recent[start_index % recent.size()];
    for (std::size_t k = index; k < start_index + kWindowChars && at < body.size(); ++k) at = next(at);
    w.to = std::min(at, body.size());
  }
  return w;
}

std::pair<std::string, std::vector<ContentRange>> excerpt(std::string_view line,
                                                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const Window w = window(line, pairs.front().first);
  std::string text;
  text.resize_and_overwrite(w.text_size(), [&](char* out, std::size_t) { return w.write(line, out); });
  std::vector<ContentRange> ranges;
  w.ranges(pairs, ranges);
  return {std::move(text), std::move(ranges)};
}

}  // namespace wexo::host::content_search
