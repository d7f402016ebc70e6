/*
 * Examines a parsed pattern by recursion over its nodes and derives the form of it that stays
 * inside one line. any_node carries a test through the tree for the yes-or-no questions about
 * looks and LF. nullable answers matches_empty and also tells add_first how far into a sequence a
 * match may begin. restrict_to_line edits the tree it is given, so within_line hands it a copy.
 */
#include "host/content_search_tree.h"

#include <algorithm>

#include "base/unicode.h"

namespace wexo::host::content_search {

namespace {

using regex_syntax::Hir;
using regex_syntax::Look;

// Gathers required text in run_ and keeps the longest finished run in best_. Text joins a run only
// while nothing of varying content lies between, so that the bytes are adjacent in the match. For
// x(ab)+yz the first copy follows x, giving xab, and the repeat then ends the run, so yz starts
// another and xab wins. Use a fresh object for each pattern, as best_ carries over.
class NeedleScan {
 public:
  std::optional<Needle> of(const Hir& h) {
    if (h.kind == Hir::Kind::Alternation) return std::nullopt;
    item(h);
    // Closes the run still open at the end of the tree, which otherwise would never be compared
    // with best_.
    end_run();
    if (best_.bytes.empty()) return std::nullopt;
    return best_;
  }

 private:
  // A class of one character, or of an ASCII letter in both cases (folded).
  static std::optional<std::pair<char32_t, bool>> single(const Hir& h) {
    if (h.kind == Hir::Kind::Literal) return std::pair(h.c, false);
    if (h.kind != Hir::Kind::Class) return std::nullopt;
    const auto& r = h.ranges;
    if (r.size() == 1 && r[0].first == r[0].second) return std::pair(r[0].first, false);
    // Only an ASCII capital and its small letter pass, which is what a fold mark stands for; the
    // capital is the one returned.
    if (r.size() == 2 && r[0].first == r[0].second && r[1].first == r[1].second && r[0].first >= 'A' &&
        r[0].first <= 'Z' && r[1].first == r[0].first + 32)
      return std::pair(r[0].first, true);
    return std::nullopt;
  }

  void item(const Hir& h) {
    switch (h.kind) {
      case Hir::Kind::Empty:
      case Hir::Kind::Look: return;  // nothing read: the run goes on
      case Hir::Kind::Literal:
      case Hir::Kind::Class: {
        const auto one = single(h);
        // A class of several characters has no fixed text, and an LF would take the needle across
        // lines.
        if (!one || one->first == '\n') {
          end_run();
          return;
        }
        std::string bytes;
        unicode::append_utf8(bytes, one->first);
        run_.bytes += bytes;
        // Each byte gets its own mark, so that bytes and fold can be read by the same index.
        run_.fold.insert(run_.fold.end(), bytes.size(), one->second);
        return;
      }
      case Hir::Kind::Group: item(h.subs[0]); return;
      case Hir::Kind::Concat:
        for (const Hir& s : h.subs) item(s);
        return;
      case Hir::Kind::Repeat:
        // At least one copy: its text joins the run, and the run ends after it.
        if (h.min > 0) item(h.subs[0]);
        // Further copies may follow the first, so what comes next need not touch it: ab+c gives ab
        // and then c, not abc.
        end_run();
        return;
      case Hir::Kind::Alternation: end_run(); return;
    }
  }

  void end_run() {
    // Only a longer run replaces the best, so the first of equal length stays.
    if (run_.bytes.size() > best_.bytes.size()) best_ = run_;
    run_ = {};
  }

  Needle run_;
  Needle best_;
};

bool any_node(const Hir& h, bool (*test)(const Hir&)) {
  return test(h) || std::any_of(h.subs.begin(), h.subs.end(), [&](const Hir& s) { return any_node(s, test); });
}

bool holds_lf(const Hir& h) {
  if (h.kind == Hir::Kind::Literal) return h.c == '\n';
  if (h.kind != Hir::Kind::Class) return false;
  return std::any_of(h.ranges.begin(), h.ranges.end(), [](const auto& r) { return r.first <= '\n' && '\n' <= r.second; });
}

// Looks count as empty because they read nothing, even where they may fail to hold. A repeat is
// nullable through its count or its content: both a* and (a*)+ are.
bool nullable(const Hir& h) {
  switch (h.kind) {
    case Hir::Kind::Literal:
    case Hir::Kind::Class: return false;
    case Hir::Kind::Repeat: return h.min == 0 || nullable(h.subs[0]);
    case Hir::Kind::Group: return nullable(h.subs[0]);
    case Hir::Kind::Concat: return std::all_of(h.subs.begin(), h.subs.end(), nullable);
    case Hir::Kind::Alternation: return std::any_of(h.subs.begin(), h.subs.end(), nullable);
    case Hir::Kind::Empty:
    case Hir::Kind::Look: return true;
  }
  return true;
}

void add_first(const Hir& h, regex_syntax::Ranges& out) {
  switch (h.kind) {
    case Hir::Kind::Literal: out.emplace_back(h.c, h.c); return;
    case Hir::Kind::Class: out.insert(out.end(), h.ranges.begin(), h.ranges.end()); return;
    case Hir::Kind::Repeat:
      // A repeat of at most zero copies reads nothing and adds no character; one without an upper
      // bound is asked about separately.
      if (h.max > 0 || h.unbounded()) add_first(h.subs[0], out);
      return;
    case Hir::Kind::Group: add_first(h.subs[0], out); return;
    case Hir::Kind::Concat:
      for (const Hir& s : h.subs) {
        add_first(s, out);
        // The parts are added up to and including the first that must read something: a?b*cd gives
        // a, b and c.
        if (!nullable(s)) return;
      }
      return;
    case Hir::Kind::Alternation:
      for (const Hir& s : h.subs) add_first(s, out);
      return;
    case Hir::Kind::Empty:
    case Hir::Kind::Look: return;
  }
}

}  // namespace

bool matches_empty(const Hir& hir) { return nullable(hir); }

regex_syntax::Ranges first_chars(const Hir& hir) {
  regex_syntax::Ranges out;
  add_first(hir, out);
  return out;
}

std::optional<Needle> needle_of(const Hir& hir) { return NeedleScan().of(hir); }

bool lines_suffice(const Hir& hir) {
  // StartLine is left out because a line's own start is a line start in the whole text too.
  return !any_node(hir, [](const Hir& h) {
    return h.kind == Hir::Kind::Look && (h.look == Look::EndLine || h.look == Look::StartText || h.look == Look::EndText);
  });
}

bool reads_lf(const Hir& hir) { return any_node(hir, holds_lf); }

bool has_line_end(const Hir& hir) {
  return any_node(hir, [](const Hir& h) { return h.kind == Hir::Kind::Look && (h.look == Look::EndLine || h.look == Look::EndText); });
}

namespace {

// within_line in place; false when nothing inside a line can match. `changed` is set when the
// tree is changed.
bool restrict_to_line(Hir& h, bool drop_line_ends, bool& changed) {
  switch (h.kind) {
    case Hir::Kind::Empty: return true;
    case Hir::Kind::Literal: return h.c != '\n';  // else the caller drops it
    case Hir::Kind::Class: {
      regex_syntax::Ranges kept;
      for (auto [a, b] : h.ranges) {
        // LF (10) is taken out by splitting: 0 to 127 becomes 0 to 9 and 11 to 127. A range that
        // begins or ends at LF keeps one side only.
        if (a <= '\n' && '\n' <= b) {
          if (a < '\n') kept.emplace_back(a, '\n' - 1);
          if (b > '\n') kept.emplace_back('\n' + 1, b);
        } else {
          kept.emplace_back(a, b);
        }
      }
      // The comparison has to come before the move, which replaces the old ranges.
      changed |= kept != h.ranges;
      h.ranges = std::move(kept);
      return !h.ranges.empty();
    }
    case Hir::Kind::Look: {
      const Look was = h.look;
      if (h.look == Look::StartText) h.look = Look::StartLine;
      if (h.look == Look::EndText) h.look = Look::EndLine;
      changed |= h.look != was;
      // Sees the look as rewritten above, so \z goes the same way as $.
      if (h.look == Look::EndLine && drop_line_ends) {
        h = Hir{};
        changed = true;
      }
      return true;
    }
    case Hir::Kind::Repeat:
    case Hir::Kind::Group:
      if (restrict_to_line(h.subs[0], drop_line_ends, changed)) return true;
      // A group, or a repeat that needs a copy, fails with its content; only a repeat that may
      // have none survives.
      if (h.kind != Hir::Kind::Repeat || h.min > 0) return false;
      h = Hir{};  // x* where x cannot match: only the empty way is left
      changed = true;
      return true;
    case Hir::Kind::Concat:
      // Stops at the first part that fails and leaves later ones unedited. That does no harm: a
      // failed node is dropped or replaced further up, or the whole result is none.
      return std::all_of(h.subs.begin(), h.subs.end(), [&](Hir& s) { return restrict_to_line(s, drop_line_ends, changed); });
    case Hir::Kind::Alternation:
      changed |= std::erase_if(h.subs, [&](Hir& s) { return !restrict_to_line(s, drop_line_ends, changed); }) > 0;
      // For \n|b the way b is left; for \n alone in each way nothing is, and the failure passes
      // up.
      return !h.subs.empty();
  }
  return true;
}

}  // namespace

std::optional<Hir> within_line(const Hir& hir, bool drop_line_ends, bool& changed) {
  // The caller's tree is const and stays as it was; the edits go to this copy, which is given up
  // when nothing in a line can match.
  Hir h = hir;
  changed = false;
  if (!restrict_to_line(h, drop_line_ends, changed)) return std::nullopt;
  return h;
}

}  // namespace wexo::host::content_search
