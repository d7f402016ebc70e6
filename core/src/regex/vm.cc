#include "regex/vm.h"

#include <algorithm>

#include "base/unicode.h"

namespace wexo::regex::vm {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Decoded {
  std::optional<char32_t> c;
  std::size_t length = 0;
};

Decoded at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  const auto d = unicode::decode_one(text.substr(pos));
  return {d.scalar, std::max<std::size_t>(1, d.length)};
}

std::optional<char32_t> before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto d = unicode::decode_one(text.substr(start, pos - start));
  if (d.length != pos - start) return std::nullopt;
  return d.scalar;
}

bool word(std::optional<char32_t> c) { return c && is_word(*c); }

bool ascii_word(std::optional<char32_t> c) {
  return c && *c < 0x80 && is_word(*c);
}

bool holds(Look look, std::string_view text, std::size_t pos) {
  switch (look) {
    case Look::StartLine: return pos == 0 || text[pos - 1] == '\n';
    case Look::EndLine: return pos == text.size() || text[pos] == '\n';
    case Look::StartText: return pos == 0;
    case Look::EndText: return pos == text.size();
    case Look::Word: return word(before(text, pos)) != word(at(text, pos).c);
    case Look::NotWord: return word(before(text, pos)) == word(at(text, pos).c);
    case Look::WordAscii: return ascii_word(before(text, pos)) != ascii_word(at(text, pos).c);
  }
  return false;
}

}  // namespace

Program::Program(const Hir& hir) {
  compile(hir);
  emit({Inst::Op::Match});
  // Each instruction's predecessors without reading, counted first and then placed.
  const std::size_t n = insts_.size();
  pred_at_.assign(n + 1, 0);
  const auto each_edge = [&](const auto& edge) {
    for (std::uint32_t pc = 0; pc < n; ++pc) {
      const Inst& i = insts_[pc];
      if (i.op == Inst::Op::Jump) edge(pc, i.x);
      if (i.op == Inst::Op::Split) {
        edge(pc, i.x);
        edge(pc, i.y);
      }
      if (i.op == Inst::Op::Assert) edge(pc, pc + 1);
    }
  };
  each_edge([&](std::uint32_t, std::uint32_t to) { ++pred_at_[to + 1]; });
  for (std::size_t i = 0; i < n; ++i) pred_at_[i + 1] += pred_at_[i];
  preds_.resize(pred_at_[n]);
  std::vector<std::uint32_t> filled(pred_at_.begin(), pred_at_.end() - 1);
  each_edge([&](std::uint32_t from, std::uint32_t to) { preds_[filled[to]++] = from; });
}

bool Program::accepts(const Inst& i, char32_t c) const {
  const auto* first = ranges_.data() + i.x;
  const auto* last = ranges_.data() + i.y;
  const auto* r = std::upper_bound(first, last, c, [](char32_t c, const auto& range) { return c < range.first; });
  return r != first && (r - 1)->second >= c;
}

std::uint32_t Program::emit(Inst i) {
  insts_.push_back(i);
  return static_cast<std::uint32_t>(insts_.size() - 1);
}

// Each piece falls through to the instruction after it.
void Program::compile(const Hir& h) {
  const auto here = [&] { return static_cast<std::uint32_t>(insts_.size()); };
  switch (h.kind()) {
    case Hir::Kind::Empty: return;
    case Hir::Kind::Literal: {
      const auto first = static_cast<std::uint32_t>(ranges_.size());
      ranges_.emplace_back(h.scalar(), h.scalar());
      emit({Inst::Op::Char, {}, first, first + 1});
      return;
    }
    case Hir::Kind::Class: {
      const auto first = static_cast<std::uint32_t>(ranges_.size());
      ranges_.insert(ranges_.end(), h.ranges().begin(), h.ranges().end());
      emit({Inst::Op::Char, {}, first, static_cast<std::uint32_t>(ranges_.size())});
      return;
    }
    case Hir::Kind::Look: emit({Inst::Op::Assert, h.look()}); return;
    case Hir::Kind::Group: compile(h.sub()); return;
    case Hir::Kind::Concat:
      for (const Hir& s : h.subs()) compile(s);
      return;
    case Hir::Kind::Alternation: {
      std::vector<std::uint32_t> jumps;
      for (std::size_t i = 0; i + 1 < h.subs().size(); ++i) {
        const std::uint32_t split = emit({Inst::Op::Split});
        insts_[split].x = here();
        compile(h.subs()[i]);
        jumps.push_back(emit({Inst::Op::Jump}));
        insts_[split].y = here();
      }
      compile(h.subs().back());
      for (std::uint32_t j : jumps) insts_[j].x = here();
      return;
    }
    case Hir::Kind::Repeat: break;
  }
  const Hir& x = h.sub();
  // A split that prefers `more` (one more x) when greedy and `other` when lazy.
  const auto split = [&](std::uint32_t at, std::uint32_t more, std::uint32_t other) {
    insts_[at].x = h.greedy() ? more : other;
    insts_[at].y = h.greedy() ? other : more;
  };
  // x+ as x with a way back into the same x, as the engine compiles it: where x matches the
  // empty string, the way back is a place already reached, so the way on follows there and
  // then, before the ways through x that x prefers less (x x* would try those first).
  if (h.rep() == Rep::OneOrMore) {
    const std::uint32_t entry = here();
    compile(x);
    const std::uint32_t back = emit({Inst::Op::Split});
    split(back, entry, back + 1);
    return;
  }
  for (std::uint32_t i = 0; i < h.min(); ++i) compile(x);
  if (h.unbounded()) {  // x{n,} as n copies and then x*
    const std::uint32_t loop = emit({Inst::Op::Split});
    compile(x);
    emit({Inst::Op::Jump, {}, loop});
    split(loop, loop + 1, here());
    return;
  }
  std::vector<std::uint32_t> splits;
  for (std::uint32_t i = h.min(); i < h.max(); ++i) {
    const std::uint32_t s = emit({Inst::Op::Split});
    splits.push_back(s);
    compile(x);
  }
  for (std::uint32_t s : splits) split(s, s + 1, here());
}

std::optional<std::pair<std::size_t, std::size_t>> Program::find(std::string_view text, std::size_t pos,
                                                                 std::size_t end, const NextStart& next_start,
                                                                 Scratch& scratch) const {
  const std::size_t n = insts_.size();
  end = std::min(end, text.size());
  auto& seen = scratch.seen;
  auto& generation = scratch.generation;
  if (seen.size() != n) {
    seen.assign(n, 0);
    generation = 0;
  }
  // A new generation marks every instruction unseen; when the count wraps, the marks are reset.
  const auto next_generation = [&] {
    if (++generation == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      generation = 1;
    }
  };
  auto& stack = scratch.stack;
  stack.clear();
  auto* clist = &scratch.clist;
  auto* nlist = &scratch.nlist;
  clist->clear();
  // Adds the thread at `pc` and all it reaches without reading, in priority order.
  const auto add = [&](Scratch::Threads& list, std::uint32_t pc0, std::size_t start, std::size_t at) {
    stack.push_back(pc0);
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (seen[pc] == generation) continue;
      seen[pc] = generation;
      const Inst& i = insts_[pc];
      switch (i.op) {
        case Inst::Op::Jump: stack.push_back(i.x); break;
        case Inst::Op::Split:
          stack.push_back(i.y);
          stack.push_back(i.x);
          break;
        case Inst::Op::Assert:
          if (holds(i.look, text, at)) stack.push_back(pc + 1);
          break;
        case Inst::Op::Char:
        case Inst::Op::Match:
          list.pc.push_back(pc);
          list.start.push_back(start);
          break;
      }
    }
  };
  std::optional<std::pair<std::size_t, std::size_t>> best;
  std::size_t p = pos;
  next_generation();
  while (p <= end) {
    if (!best && clist->pc.empty()) {
      const std::size_t s = next_start ? next_start(p) : p;
      if (s == npos || s > end) break;
      if (s != p) {
        p = s;
        next_generation();
      }
    }
    if (!best) add(*clist, 0, p, p);
    const Decoded d = p < end ? at(text, p) : Decoded{};
    if (clist->pc.empty()) {  // nothing starts here: on to the next place
      if (best || p >= end) break;
      p += d.length;
      next_generation();
      continue;
    }
    next_generation();
    nlist->clear();
    for (std::size_t t = 0; t < clist->pc.size(); ++t) {
      const Inst& i = insts_[clist->pc[t]];
      if (i.op == Inst::Op::Match) {
        best = std::pair(clist->start[t], p);
        break;  // the threads below this one lose to it
      }
      if (d.c && accepts(i, *d.c)) add(*nlist, clist->pc[t] + 1, clist->start[t], p + d.length);
    }
    std::swap(clist, nlist);
    if (p >= end) break;
    p += d.length;
  }
  return best;
}

// An instruction is live at a position when a match can go on from it there to its end. The
// Match is live everywhere; a Char where its character is next and the instruction after it is
// live just past that character; any other instruction where one it leads to without reading is
// live (an assertion only where it holds). So the live set at a position follows from the one
// at the next character: the Chars it continues, the Match, and what reaches those without
// reading, found by walking the predecessors. A match starts where the first instruction is live.
void Program::match_starts(std::string_view text, std::size_t from, std::vector<std::uint64_t>& starts,
                           Scratch& scratch) const {
  const std::size_t n = insts_.size();
  auto& seen = scratch.seen;
  auto& generation = scratch.generation;
  if (seen.size() != n) {
    seen.assign(n, 0);
    generation = 0;
  }
  starts.assign((text.size() - from) / 64 + 1, 0);
  auto* live = &scratch.clist.pc;  // at the position being worked out
  auto* after = &scratch.nlist.pc;  // at the next character
  after->clear();
  auto& stack = scratch.stack;
  const auto match_pc = static_cast<std::uint32_t>(n - 1);
  for (std::size_t q = text.size();;) {
    if (++generation == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      generation = 1;
    }
    live->clear();
    stack.clear();
    const auto mark = [&](std::uint32_t pc) {
      if (seen[pc] == generation) return;
      seen[pc] = generation;
      live->push_back(pc);
      stack.push_back(pc);
    };
    mark(match_pc);
    if (q < text.size()) {
      const Decoded d = at(text, q);
      for (const std::uint32_t pc : *after)
        if (pc > 0 && insts_[pc - 1].op == Inst::Op::Char && d.c && accepts(insts_[pc - 1], *d.c)) mark(pc - 1);
    }
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      for (std::uint32_t e = pred_at_[pc]; e < pred_at_[pc + 1]; ++e) {
        const std::uint32_t pred = preds_[e];
        if (seen[pred] == generation) continue;
        if (insts_[pred].op == Inst::Op::Assert && !holds(insts_[pred].look, text, q)) continue;
        mark(pred);
      }
    }
    if (seen[0] == generation) starts[(q - from) / 64] |= std::uint64_t{1} << ((q - from) % 64);
    if (q <= from) return;
    --q;
    while (q > from && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) --q;
    std::swap(live, after);
  }
}

}  // namespace wexo::regex::vm
