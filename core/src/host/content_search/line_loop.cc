// The line loop of the content search over one text.
//
// A line gives a hit when a match in the whole text starts in it (at its LF at the latest) and its
// own text holds a non-empty match; a match found in the whole text counts only for where it
// starts. Asking the engine for the leftmost whole-text match line by line would run each time to
// that match's end, which may lie many lines further on (`[^x]*` reads on through LF bytes): the
// time would grow with the square of the text. So lines are found through matches that cannot leave
// their line (Engine::next_in_line), every line whose own text holds a match holds one, and each
// such line's own matches are then found in the line alone. Where a line's own text and the whole
// text can differ (\A, \z, $ before CR: see LinePlan::lines_suffice), a line with matches of its
// own is asked whether a whole-text match starts in it: first one that ends by its LF, then, only
// for a query that can read an LF, the leftmost match from the line's start. That match may end far
// on, and the next line's may end at the same place: asked line by line, the same stretch would be
// read again for each. So after a few such finds the places where matches start are found for the
// rest of the text at once, by one pass of the Pike machine backwards from its end.
//
// With a required text, only the lines holding it are looked at at first. Where it keeps turning
// up in lines without a match, the rest of the text is searched by the lines' matches instead.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/unicode.h"
#include "host/content_search/count_internal.h"
#include "host/content_search/engine_internal.h"
#include "host/content_search/excerpt_internal.h"
#include "host/content_search/hits_internal.h"
#include "host/content_search/line_loop_internal.h"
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
void line_matches(const Engine& engine, std::string_view line, std::size_t from, Pairs& pairs, Scratch& scratch) {
  const LinePlan& plan = engine.plan();
  pairs.clear();
  AsciiScan ascii;
  for (std::size_t at = from; at <= line.size();) {
    if (!pairs.empty() && at - pairs.front().first >= kShownAfterFirst) break;
    if (plan.needle != nullptr && at > from && plan.needle->find(line, at) == npos) break;
    // No match that starts before the next place a non-empty one can start is wanted.
    at = engine.skip_to_first(line, at);
    if (at == line.size() && plan.skips_to_first) break;
    // Where a match is likely to start (where the line loop found one within the line, or where
    // one can start at all), it is asked for there first, as long as that keeps paying.
    std::optional<Span> lm;
    if ((at == from || plan.skips_to_first) && scratch.missed_at <= scratch.tried_at / 4 + 16) {
      ++scratch.tried_at;
      lm = engine.find_at(line, at, line.size(), ascii);
      if (!lm) ++scratch.missed_at;
    }
    if (!lm) lm = engine.find(line, at, line.size(), ascii, scratch);
    if (!lm) break;
    if (lm->second > lm->first) {
      pairs.push_back(*lm);
      at = lm->second;
    } else {
      at = next_scalar(line, lm->second);
    }
  }
}

// The search of one piece, the state it carries from one line to the next.
class LineLoop {
 public:
  LineLoop(const Engine& engine, std::string_view text, std::string_view path, std::uint64_t per_file_cap,
           std::uint64_t max_hits, ContentResults& results, TextArena& arena, Scratch& scratch, FileHits& file)
      : engine_(engine),
        plan_(engine.plan()),
        text_(text),
        path_(path),
        per_file_cap_(per_file_cap),
        max_hits_(max_hits),
        results_(results),
        arena_(arena),
        scratch_(scratch),
        file_(file),
        forward_budget_(2 * text.size()) {}

  SearchEnd run() {
    if (plan_.needle != nullptr) {
      if (const auto end = by_needle()) return *end;
    }
    return by_matches_within_lines();
  }

 private:
  // The lines that hold the required text, one after another; none when it keeps turning up in
  // lines without a match, and the rest of the text is better searched by the lines' matches.
  std::optional<SearchEnd> by_needle() {
    constexpr std::size_t kMissesBeforeJudging = 64;
    constexpr std::size_t kBytesPerMiss = 256;
    std::size_t misses = 0;
    while (true) {
      const std::size_t at = plan_.needle->find(text_, pos_);
      if (at == npos) return SearchEnd::TextDone;
      const void* before = ::memrchr(text_.data() + pos_, '\n', at - pos_);
      const std::size_t line_start =
          before ? static_cast<std::size_t>(static_cast<const char*>(before) - text_.data()) + 1 : pos_;
      const void* after = std::memchr(text_.data() + at, '\n', text_.size() - at);
      const std::size_t line_end =
          after ? static_cast<std::size_t>(static_cast<const char*>(after) - text_.data()) : text_.size();
      // Where the required text is the whole query, its first occurrence in the line is where
      // the line's matches begin.
      bool found = false;
      if (const SearchEnd end = take_line(line_start, line_end, plan_.needle_is_query ? at - line_start : 0, found);
          end != SearchEnd::TextDone)
        return end;
      if (pos_ > text_.size()) return SearchEnd::TextDone;
      if (!found && ++misses >= kMissesBeforeJudging && pos_ < misses * kBytesPerMiss) return std::nullopt;
    }
  }

  // The lines where a match within one line starts, one after another.
  SearchEnd by_matches_within_lines() {
    const bool has_cr = plan_.own_pattern_for_cr && std::memchr(text_.data(), '\r', text_.size()) != nullptr;
    while (true) {
      const std::size_t at = engine_.next_in_line(text_, pos_, has_cr);
      if (at == npos) return SearchEnd::TextDone;
      const std::size_t nl_before = at == 0 ? npos : text_.rfind('\n', at - 1);
      const std::size_t line_start = nl_before == npos ? 0 : nl_before + 1;
      const std::size_t nl_after = text_.find('\n', at);
      const std::size_t line_end = nl_after == npos ? text_.size() : nl_after;
      // No match of the line's own starts before the first match within lines.
      bool found = false;
      if (const SearchEnd end = take_line(line_start, line_end, at - line_start, found); end != SearchEnd::TextDone)
        return end;
      if (pos_ > text_.size()) return SearchEnd::TextDone;
    }
  }

  // The line [line_start, line_end): a hit when it is one; on to the next line. `found` tells
  // whether it was one; TextDone unless a cap stopped it from being added.
  SearchEnd take_line(std::size_t line_start, std::size_t line_end, std::size_t from, bool& found) {
    const std::string_view line = own_text(line_start, line_end);
    line_matches(engine_, line, from, pairs_, scratch_);
    found = !pairs_.empty() && match_starts_in(line_start, line_end);
    pos_ = line_end + 1;
    return found ? hit(line_start, line) : SearchEnd::TextDone;
  }

  std::string_view own_text(std::size_t line_start, std::size_t line_end) const {
    std::string_view line = text_.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Adds the hit of the line that starts at `line_start`, whose matches are in `pairs_`, unless
  // a cap stops it.
  SearchEnd hit(std::size_t line_start, std::string_view line) {
    if (file_.from_file >= per_file_cap_) return SearchEnd::FileCap;
    if (results_.hits.size() >= max_hits_) return SearchEnd::TotalCap;
    if (file_.from_file++ == 0) file_.path = arena_.text(path_);
    file_.line += count_lf(text_.substr(file_.counted, line_start - file_.counted));
    file_.counted = line_start;
    make_room(results_.hits);
    const Window w = window(line, pairs_.front().first);
    w.ranges(pairs_, ranges_);
    results_.hits.push_back({file_.path, static_cast<std::uint32_t>(file_.line),
                             static_cast<std::uint32_t>(1 + chars(line.substr(0, pairs_.front().first))),
                             arena_.write(w.text_size(), [&](char* out) { return w.write(line, out); }),
                             arena_.list(std::span<const ContentRange>(ranges_))});
    return SearchEnd::TextDone;
  }

  // Whether a match in the whole text starts in the line [line_start, line_end) or at its LF.
  bool match_starts_in(std::size_t line_start, std::size_t line_end) {
    if (plan_.lines_suffice) return true;
    if (starts_from_ != npos) return any_bit(starts_, line_start - starts_from_, line_end - starts_from_);
    if (known_from_ != npos && line_start >= known_from_ && line_start <= known_next_) return known_next_ <= line_end;
    const std::size_t lf_end = std::min(line_end + 1, text_.size());
    if (const auto m = engine_.find(text_, line_start, lf_end, ascii_, scratch_); m && m->first <= line_end) return true;
    if (!plan_.reads_lf || lf_end == text_.size()) return false;  // no match can run on past the line
    // Such a match may have to read far past the line before it is known, and again from the next
    // line: a few finds may read to the end, then one pass backwards tells every line's answer.
    if (text_.size() - line_start > forward_budget_ && valid_utf8()) {
      engine_.match_starts(text_, line_start, starts_, scratch_);
      starts_from_ = line_start;
      return any_bit(starts_, 0, line_end - line_start);
    }
    forward_budget_ -= std::min(forward_budget_, text_.size() - line_start);
    const auto m = engine_.find(text_, line_start, text_.size(), ascii_, scratch_);
    known_from_ = line_start;
    known_next_ = m ? m->first : npos;
    return known_next_ <= line_end;
  }

  // The pass backwards steps by characters, which a text that is not UTF-8 does not have
  // (a searched file's text always is; only other callers may give one that is not).
  bool valid_utf8() {
    if (!valid_) valid_ = unicode::is_valid_utf8(text_);
    return *valid_;
  }

  const Engine& engine_;
  const LinePlan& plan_;
  const std::string_view text_;
  const std::string_view path_;
  const std::uint64_t per_file_cap_;
  const std::uint64_t max_hits_;
  ContentResults& results_;
  TextArena& arena_;
  Scratch& scratch_;
  FileHits& file_;

  std::size_t pos_ = 0;  // where the next line to look at starts, at the earliest
  Pairs pairs_;          // the current line's matches
  std::vector<ContentRange> ranges_;
  AsciiScan ascii_;
  // No match in the whole text starts in [known_from_, known_next_); one starts at known_next_.
  std::size_t known_from_ = npos;
  std::size_t known_next_ = npos;
  // The bytes the finds to the text's end may read, at most, before the places where matches
  // start are found all at once (bit i of `starts_` for the place starts_from_ + i).
  std::size_t forward_budget_;
  std::vector<std::uint64_t> starts_;
  std::size_t starts_from_ = npos;
  std::optional<bool> valid_;
};

}  // namespace

SearchEnd search_text(const Regex& regex, std::string_view text, const std::string& path, std::uint64_t per_file_cap,
                      std::uint64_t max_hits, ContentResults& results) {
  TextArena arena;
  Scratch scratch;
  FileHits file;
  return search_piece(*regex.engine_, text, path, per_file_cap, max_hits, results, arena, scratch, file);
}

SearchEnd search_piece(const Engine& engine, std::string_view text, std::string_view path, std::uint64_t per_file_cap,
                       std::uint64_t max_hits, ContentResults& results, TextArena& arena, Scratch& scratch,
                       FileHits& file) {
  return LineLoop(engine, text, path, per_file_cap, max_hits, results, arena, scratch, file).run();
}

}  // namespace wexo::host::content_search
