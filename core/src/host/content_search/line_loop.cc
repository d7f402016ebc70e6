// The line loop of the content search over one text.
//
// A line gives a hit when a match in the whole text starts in it (at its LF at the latest) and its
// own text holds a non-empty match; a match found in the whole text counts only for where it
// starts. Asking the engine for the leftmost whole-text match line by line would run each time to
// that match's end, which may lie many lines further on (`[^x]*` reads on through LF bytes): the
// time would grow with the square of the text. So lines are found through matches that cannot
// leave their line (Regex::Impl::in_line), every line whose own text holds a match holds one, and
// each such line's own matches are then found in the line alone. Where a line's own text and the
// whole text can differ (\A, \z, $ before CR: see lines_suffice), a line with matches of its own
// is asked whether a whole-text match starts in it: first one that ends by its LF, then, only for
// a query that can read an LF, the leftmost match from the line's start. That match may end far
// on, and the next line's may end at the same place: asked line by line, the same stretch would
// be read again for each. So after a few such finds the places where matches start are found for
// the rest of the text at once, by one pass of the Pike machine backwards from its end.
//
// With a required text, only the lines holding it are looked at at first. Where it keeps turning
// up in lines without a match, the rest of the text is searched by the lines' matches instead.
#include <cstring>
#include <span>

#include "base/unicode.h"
#include "host/content_search/count.h"
#include "host/content_search/engine.h"
#include "host/content_search/excerpt.h"
#include "host/content_search/hits.h"
#include "host/content_search/line_loop.h"
#include "host/content_search/search.h"

namespace wexo::host::content_search {

namespace {

constexpr std::size_t npos = std::string_view::npos;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Whether any of the bits `from` to `to`, both included, is set.
bool any_bit(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to) {
  for (std::size_t word = from / 64; word <= to / 64; ++word) {
    std::uint64_t w = bits[word];
    if (word == from / 64) w &= ~std::uint64_t{0} << (from % 64);
    if (word == to / 64 && to % 64 != 63) w &= (std::uint64_t{1} << (to % 64 + 1)) - 1;
    if (w != 0) return true;
  }
  return false;
}

std::size_t next_scalar(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  return pos + unicode::decode_one(text.substr(pos)).length;
}

// The non-empty matches in the line's own text that its excerpt can show, in order, where none
// starts before `from`: the first and those that start less than kShownAfterFirst bytes after
// it. A long line's cost is then its length, not its count of matches. Every match holds the
// required text (when there is one), so the expression is not run again on a rest of the line
// without it.
void line_matches(const Regex::Impl& regex, const Finder* needle, std::string_view line, std::size_t from, Pairs& pairs,
                  Scratch& scratch) {
  pairs.clear();
  AsciiScan ascii;
  for (std::size_t at = from; at <= line.size();) {
    if (!pairs.empty() && at - pairs.front().first >= kShownAfterFirst) break;
    if (needle != nullptr && at > from && needle->find(line, at) == npos) break;
    // No match that starts before the next place a non-empty one can start is wanted.
    at = regex.skip_to_first(line, at);
    if (at == line.size() && regex.first_bytes) break;
    // Where a match is likely to start (where the line loop found one within the line, or where
    // one can start at all), it is asked for there first, as long as that keeps paying.
    std::optional<Span> lm;
    if ((at == from || regex.first_bytes) && scratch.missed_at <= scratch.tried_at / 4 + 16) {
      ++scratch.tried_at;
      lm = regex.find_at(line, at, line.size(), ascii);
      if (!lm) ++scratch.missed_at;
    }
    if (!lm) lm = regex.find(line, at, line.size(), ascii, scratch);
    if (!lm) break;
    if (lm->second > lm->first) {
      pairs.push_back(*lm);
      at = lm->second;
    } else {
      at = next_scalar(line, lm->second);
    }
  }
}

}  // namespace

int search_text(const Regex& regex, std::string_view text, const std::string& path, std::uint64_t per_file_cap,
                std::uint64_t max_hits, ContentResults& results) {
  TextArena arena;
  Scratch scratch;
  FileHits file;
  return search_piece(*regex.impl_, text, path, per_file_cap, max_hits, results, arena, scratch, file);
}

int search_piece(const Regex::Impl& impl, std::string_view text, std::string_view path, std::uint64_t per_file_cap,
                 std::uint64_t max_hits, ContentResults& results, TextArena& arena, Scratch& scratch, FileHits& file) {
  std::size_t pos = 0;
  Pairs pairs;
  std::vector<ContentRange> ranges;
  const Finder* needle = impl.needle ? &*impl.needle : nullptr;
  AsciiScan ascii;
  // 0 when the hit was added, else the cap that stopped it.
  auto hit = [&](std::size_t line_start, std::string_view line) {
    if (file.from_file >= per_file_cap) return 1;
    if (results.hits.size() >= max_hits) return 2;
    if (file.from_file++ == 0) file.path = arena.text(path);
    file.line += count_lf(text.substr(file.counted, line_start - file.counted));
    file.counted = line_start;
    make_room(results.hits);
    const Window w = window(line, pairs.front().first);
    w.ranges(pairs, ranges);
    results.hits.push_back({file.path, static_cast<std::uint32_t>(file.line),
                            static_cast<std::uint32_t>(1 + chars(line.substr(0, pairs.front().first))),
                            arena.write(w.text_size(), [&](char* out) { return w.write(line, out); }),
                            arena.list(std::span<const ContentRange>(ranges))});
    return 0;
  };
  auto own_text = [&](std::size_t line_start, std::size_t line_end) {
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  // No match in the whole text starts in [known_from, known_next); one starts at known_next.
  std::size_t known_from = npos;
  std::size_t known_next = npos;
  // The bytes the finds to the text's end may read, at most, before the places where matches
  // start are found all at once (bit i of `starts` for the place starts_from + i).
  std::size_t forward_budget = 2 * text.size();
  std::vector<std::uint64_t> starts;
  std::size_t starts_from = npos;
  // The pass backwards steps by characters, which a text that is not UTF-8 does not have
  // (a searched file's text always is; only other callers may give one that is not).
  std::optional<bool> valid;
  auto valid_utf8 = [&] {
    if (!valid) valid = unicode::is_valid_utf8(text);
    return *valid;
  };
  // Whether a match in the whole text starts in the line [line_start, line_end) or at its LF.
  auto match_starts_in = [&](std::size_t line_start, std::size_t line_end) {
    if (impl.lines_suffice) return true;
    if (starts_from != npos) return any_bit(starts, line_start - starts_from, line_end - starts_from);
    if (known_from != npos && line_start >= known_from && line_start <= known_next) return known_next <= line_end;
    const std::size_t lf_end = std::min(line_end + 1, text.size());
    if (const auto m = impl.find(text, line_start, lf_end, ascii, scratch); m && m->first <= line_end) return true;
    if (!impl.reads_lf || lf_end == text.size()) return false;  // no match can run on past the line
    // Such a match may have to read far past the line before it is known, and again from the next
    // line: a few finds may read to the end, then one pass backwards tells every line's answer.
    if (text.size() - line_start > forward_budget && valid_utf8()) {
      impl.starts->match_starts(text, line_start, starts, scratch.vm);
      starts_from = line_start;
      return any_bit(starts, 0, line_end - line_start);
    }
    forward_budget -= std::min(forward_budget, text.size() - line_start);
    const auto m = impl.find(text, line_start, text.size(), ascii, scratch);
    known_from = line_start;
    known_next = m ? m->first : npos;
    return known_next <= line_end;
  };
  // The line [line_start, line_end): a hit when it is one; on to the next line.
  auto take_line = [&](std::size_t line_start, std::size_t line_end, std::size_t from, bool& found) {
    const std::string_view line = own_text(line_start, line_end);
    line_matches(impl, needle, line, from, pairs, scratch);
    found = !pairs.empty() && match_starts_in(line_start, line_end);
    pos = line_end + 1;
    return found ? hit(line_start, line) : 0;
  };

  if (impl.needle) {
    constexpr std::size_t kMissesBeforeJudging = 64;
    constexpr std::size_t kBytesPerMiss = 256;
    std::size_t misses = 0;
    // Where the required text is a whole literal, its first occurrence in the line is where the
    // line's matches begin.
    const bool whole_literal = impl.literal && impl.literal->size() == impl.needle->size();
    while (true) {
      const std::size_t at = impl.needle->find(text, pos);
      if (at == npos) return 0;
      const void* before = ::memrchr(text.data() + pos, '\n', at - pos);
      const std::size_t line_start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : pos;
      const void* after = std::memchr(text.data() + at, '\n', text.size() - at);
      const std::size_t line_end = after ? static_cast<std::size_t>(static_cast<const char*>(after) - text.data()) : text.size();
      bool found = false;
      if (const int stopped = take_line(line_start, line_end, whole_literal ? at - line_start : 0, found)) return stopped;
      if (pos > text.size()) return 0;
      if (!found && ++misses >= kMissesBeforeJudging && pos < misses * kBytesPerMiss) break;
    }
  }

  const bool has_cr = impl.in_line_cr && std::memchr(text.data(), '\r', text.size()) != nullptr;
  while (true) {
    const std::size_t at = impl.next_in_line(text, pos, has_cr);
    if (at == npos) return 0;
    const std::size_t nl_before = at == 0 ? npos : text.rfind('\n', at - 1);
    const std::size_t line_start = nl_before == npos ? 0 : nl_before + 1;
    const std::size_t nl_after = text.find('\n', at);
    const std::size_t line_end = nl_after == npos ? text.size() : nl_after;
    // No match of the line's own starts before the first match within lines.
    bool found = false;
    if (const int stopped = take_line(line_start, line_end, at - line_start, found)) return stopped;
    if (pos > text.size()) return 0;
  }
}

}  // namespace wexo::host::content_search
