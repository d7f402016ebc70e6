// A Pike machine over the parsed pattern language (regex/hir.h), for the patterns whose Unicode
// word boundaries RE2 cannot test. It gives the engine's leftmost-first match exactly: threads
// run in priority order, a thread that reaches the end cuts off those below it, and no new start
// is tried once a match is known. It runs in time proportional to the text times the program.
//
// RE2 still does most of the work: the caller hands in where the next match can start at the
// earliest (RE2 with the boundaries dropped finds a superset of the matches, so no match starts
// before its leftmost one), and the machine jumps there whenever it has no thread left.
//
// The same program also runs backwards, to tell at once every place where a match starts however
// far on it ends: where a match must read far beyond its start before it is known, asking from
// each of many places would read the same stretch of text again each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "regex/hir.h"

namespace wexo::regex::vm {

// The memory one run of the machine works in: kept by the caller from one run to the next, so
// that a search allocates it once rather than once per match (its size follows the program's).
class Scratch {
 private:
  friend class Program;
  // The threads at one position, in priority order, each with where its match started.
  struct Threads {
    std::vector<std::uint32_t> pc;
    std::vector<std::size_t> start;
    void clear() {
      pc.clear();
      start.clear();
    }
  };
  std::vector<std::uint32_t> seen;  // per instruction, the generation that last reached it
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> stack;
  Threads clist, nlist;
};

class Program {
 public:
  explicit Program(const Hir& hir);

  // The first position at or after the given one where a match may start, npos for none.
  using NextStart = std::function<std::size_t(std::size_t)>;

  // The leftmost-first match that starts at or after `pos` and reads nothing at or after `end`;
  // anchors and word boundaries see the whole text, also before `pos` and after `end`. Byte
  // offsets into `text`, which is UTF-8.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t pos, std::size_t end,
                                                          const NextStart& next_start, Scratch& scratch) const;

  // Marks in `starts` (bit i for position `from` + i, sized to hold the text's end) every
  // position from `from` on where some match starts, wherever it ends; anchors and word
  // boundaries see the whole text. One pass from the text's end back to `from`, in time
  // proportional to the text times the program. `text` is valid UTF-8 and `from` starts one of
  // its characters.
  void match_starts(std::string_view text, std::size_t from, std::vector<std::uint64_t>& starts,
                    Scratch& scratch) const;

 private:
  struct Inst {
    enum class Op : std::uint8_t { Char, Split, Jump, Assert, Match } op;
    Look look{};
    std::uint32_t x = 0;  // Char: first range; Split: the preferred branch; Jump: the target
    std::uint32_t y = 0;  // Char: end of its ranges; Split: the other branch
  };

  void compile(const Hir& h);
  std::uint32_t emit(Inst i);
  bool accepts(const Inst& i, char32_t c) const;

  std::vector<Inst> insts_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;
  // The instructions that reach each one without reading (by a jump, a split or an assertion):
  // those of instruction i are preds_[pred_at_[i] .. pred_at_[i + 1]).
  std::vector<std::uint32_t> pred_at_, preds_;
};

}  // namespace wexo::regex::vm
