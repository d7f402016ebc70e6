// Which engine runs a compiled query, and how: RE2 for most of it, a plain substring search for a
// case-sensitive literal, and the Pike machine (regex/vm.h) where RE2's answer would differ from
// the engine's.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/content_search/search.h"
#include "host/content_search/finder.h"
#include "regex/vm.h"

namespace re2 {
class RE2;
}

namespace wexo::host::content_search {

using Span = std::pair<std::size_t, std::size_t>;

// The memory a search works in, kept from one match and one file to the next.
struct Scratch {
  regex::vm::Scratch vm;
  // How often asking for a match just where one was likely to start (Regex::Impl::find_at) was
  // tried, and found none there.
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

struct Regex::Impl {
  Impl();
  ~Impl();

  std::unique_ptr<re2::RE2> re;
  // With Unicode word boundaries only: the pattern with them dropped.
  std::unique_ptr<re2::RE2> loose;
  // With those or with a loop RE2 prefers otherwise in: the Pike machine, and whether RE2 alone
  // gives its answers over ASCII text.
  std::unique_ptr<regex::vm::Program> vm;
  bool re2_on_ascii = true;
  std::optional<std::string> literal;
  std::optional<Finder> literal_finder;
  // A text that every match holds inside one line, when the query has one.
  std::optional<Finder> needle;
  // Whether the required text holds U+FFFD, which making a text UTF-8 may add.
  bool needle_has_replacement = false;
  // A line whose own text holds a match also holds the start of a match in the whole text.
  bool lines_suffice = true;
  // Whether a line gives a hit is told by its own text and LF alone, so that a file can be
  // searched a piece of lines at a time (tree.h).
  bool line_local = true;
  // Whether a match can read an LF and so run on past its line.
  bool reads_lf = false;
  // With both: the Pike machine that tells where matches start, whose run backwards over a text
  // answers for every line at once (the machine above where there is one).
  const regex::vm::Program* starts = nullptr;
  std::unique_ptr<regex::vm::Program> starts_own;
  // The pattern within one line (tree.h), with Unicode word boundaries dropped:
  // a line whose own text holds a match holds a match of this one that starts no later, and
  // none of its matches runs past its line. None when nothing inside a line can match. The
  // second drops $ and \z too, for texts with lines that end in CR (none when the pattern has
  // neither: the first serves). Each is one of the expressions above where it is the same.
  const re2::RE2* in_line = nullptr;
  const re2::RE2* in_line_cr = nullptr;
  std::unique_ptr<re2::RE2> in_line_own, in_line_cr_own;
  // The bytes a non-empty match can start with (the first byte of each character it can start
  // with), when skipping to them pays: where the pattern can match the empty string, which it
  // then does at every place, or runs on the Pike machine.
  std::optional<std::array<bool, 256>> first_bytes;

  // The leftmost-first match that starts at or after `pos` and reads nothing at or after `end`;
  // anchors and word boundaries see the whole text. `ascii` is kept for the next call on `text`.
  std::optional<Span> find(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii,
                           Scratch& scratch) const;

  // The match that starts at `pos` where RE2 alone gives the engine's answers (see find) and
  // one starts there; none otherwise. Where a match is likely to start there, this costs RE2 one
  // pass forwards, where find costs it another backwards to learn where the match starts.
  std::optional<Span> find_at(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii) const;

  // Where a match of the pattern within one line starts first at or after `pos` (see in_line),
  // npos for nowhere; `has_cr` says whether the text has lines that end in CR.
  std::size_t next_in_line(std::string_view text, std::size_t pos, bool has_cr) const;

  // Whether the bytes of some lines as read, before they are made UTF-8, surely give no hit:
  // they lack the required text, which making them UTF-8 cannot add (U+FFFD takes the place of
  // bytes outside valid characters, and the required text is whole characters) unless it holds
  // U+FFFD itself.
  bool lacks_needle(std::string_view bytes) const {
    return needle && !needle_has_replacement && needle->find(bytes, 0) == std::string_view::npos;
  }

  // The first place at or after `pos` where a non-empty match may start, or the text's end.
  std::size_t skip_to_first(std::string_view text, std::size_t pos) const {
    if (first_bytes)
      while (pos < text.size() && !(*first_bytes)[static_cast<unsigned char>(text[pos])]) ++pos;
    return pos;
  }
};

}  // namespace wexo::host::content_search
