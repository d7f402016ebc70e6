// Which engine runs a compiled query, and how: RE2 for most of it, a plain substring search for a
// case-sensitive literal, and the Pike machine (regex/vm.h) where RE2's answer would differ from
// the engine's. Only the content search's own files include this: the rest of the program holds
// a compiled query as a Regex (search.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "host/content_search/finder_internal.h"
#include "host/content_search/search.h"
#include "regex/vm.h"

namespace re2 {
class RE2;
}

namespace wexo::host::content_search {

using Span = std::pair<std::size_t, std::size_t>;

// The memory a search works in, kept from one match and one file to the next.
struct Scratch {
  regex::vm::Scratch vm;
  // How often asking for a match just where one was likely to start (Engine::find_at) was tried,
  // and found none there.
  std::uint64_t tried_at = 0;
  std::uint64_t missed_at = 0;
};

// Where the first byte that is not ASCII lies at or after a position, kept for the next call on
// the same text: the search's calls on one text only move forwards, so each text is scanned once.
class AsciiScan {
 public:
  std::size_t first_from(std::string_view text, std::size_t from);

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t from_ = 0;
  std::size_t at_ = std::string_view::npos;
};

// What the line loop (line_loop.h) decides by, fixed when the query is compiled.
struct LinePlan {
  // A text that every match holds inside one line, when the query has one.
  const Finder* needle = nullptr;
  // Whether that text is the whole query (a case-sensitive literal), so that its first
  // occurrence in a line is where the line's matches begin.
  bool needle_is_query = false;
  // A line whose own text holds a match also holds the start of a match in the whole text.
  bool lines_suffice = true;
  // Whether a match can read an LF and so run on past its line.
  bool reads_lf = false;
  // Whether a line gives a hit by its own text and LF alone, so that a file can be searched a
  // piece of lines at a time (tree.h).
  bool line_local = true;
  // Whether lines that end in CR are searched within lines by a pattern of their own (see
  // Engine::next_in_line).
  bool own_pattern_for_cr = false;
  // Whether a non-empty match can start only at some bytes, which skip_to_first skips to.
  bool skips_to_first = false;
};

class Engine {
 public:
  // The engine of a query, or invalid input with the engine's description of the pattern.
  static Result<std::unique_ptr<const Engine>> compile(const ContentQuery& query);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  const LinePlan& plan() const { return plan_; }

  // The leftmost-first match that starts at or after `pos` and reads nothing at or after `end`;
  // anchors and word boundaries see the whole text. `ascii` is kept for the next call on `text`.
  std::optional<Span> find(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii,
                           Scratch& scratch) const;

  // The match that starts at `pos` where RE2 alone gives the engine's answers (see find) and
  // one starts there; none otherwise. Where a match is likely to start there, this costs RE2 one
  // pass forwards, where find costs it another backwards to learn where the match starts.
  std::optional<Span> find_at(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii) const;

  // Where a match of the pattern within one line starts first at or after `pos`, npos for
  // nowhere. The pattern within one line (tree.h) has Unicode word boundaries dropped: a line
  // whose own text holds a match holds a match of this one that starts no later, and none of
  // its matches runs past its line. `has_cr` says whether the text has lines that end in CR,
  // which a pattern with $ or \z searches with those dropped too (LinePlan::own_pattern_for_cr).
  std::size_t next_in_line(std::string_view text, std::size_t pos, bool has_cr) const;

  // Marks in `starts` (bit i for position `from` + i) every position from `from` on where a
  // match starts, however far on it ends, in one pass of the Pike machine backwards over the
  // text. Only for a query whose matches can run past their line and whose lines do not suffice
  // (LinePlan::reads_lf, not LinePlan::lines_suffice); `text` is valid UTF-8.
  void match_starts(std::string_view text, std::size_t from, std::vector<std::uint64_t>& starts,
                    Scratch& scratch) const;

  // Whether the bytes of some lines as read, before they are made UTF-8, surely give no hit:
  // they lack the required text, which making them UTF-8 cannot add (U+FFFD takes the place of
  // bytes outside valid characters, and the required text is whole characters) unless it holds
  // U+FFFD itself.
  bool lacks_needle(std::string_view bytes) const {
    return needle_ && !needle_has_replacement_ && needle_->find(bytes, 0) == std::string_view::npos;
  }

  // The first place at or after `pos` where a non-empty match may start, or the text's end.
  std::size_t skip_to_first(std::string_view text, std::size_t pos) const {
    if (first_bytes_)
      while (pos < text.size() && !(*first_bytes_)[static_cast<unsigned char>(text[pos])]) ++pos;
    return pos;
  }

 private:
  Engine();

  // Each expression may be one of the others where it is the same: `in_line_` the whole
  // pattern's, `starts_` the machine `vm_`.
  std::shared_ptr<const re2::RE2> re_;
  // With Unicode word boundaries only: the pattern with them dropped.
  std::shared_ptr<const re2::RE2> loose_;
  // With those or with a loop RE2 prefers otherwise in: the Pike machine, and whether RE2 alone
  // gives its answers over ASCII text.
  std::shared_ptr<const regex::vm::Program> vm_;
  bool re2_on_ascii_ = true;
  // A case-sensitive literal query's text, and its search.
  std::optional<std::string> literal_;
  std::optional<Finder> literal_finder_;
  // The required text (LinePlan::needle), and whether it holds U+FFFD, which making a text UTF-8
  // may add.
  std::optional<Finder> needle_;
  bool needle_has_replacement_ = false;
  // The Pike machine that tells where matches start (match_starts), where the plan needs one.
  std::shared_ptr<const regex::vm::Program> starts_;
  // The pattern within one line (next_in_line), none when nothing inside a line can match; the
  // second drops $ and \z too, for texts with lines that end in CR (none when the pattern has
  // neither: the first serves).
  std::shared_ptr<const re2::RE2> in_line_;
  std::shared_ptr<const re2::RE2> in_line_cr_;
  // The bytes a non-empty match can start with (the first byte of each character it can start
  // with), when skipping to them pays: where the pattern can match the empty string, which it
  // then does at every place, or runs on the Pike machine.
  std::optional<std::array<bool, 256>> first_bytes_;
  LinePlan plan_;
};

}  // namespace wexo::host::content_search
