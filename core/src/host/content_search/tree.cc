/*
 * Answers questions about a parsed pattern and derives a second tree from it. Whether a match may
 * be empty, and which looks occur, is read from properties the nodes carry; the required text, the
 * first characters and the reading of LF come from recursive descents. within_line builds its
 * result node by node, with LF cut out and text bounds turned into line bounds, and leaves the
 * given tree as it was. Nothing is kept between calls.
 */
#include "host/content_search/tree_internal.h"

#include <algorithm>

#include "base/unicode.h"

namespace wexo::host::content_search {

namespace {

using regex::Hir;
using regex::Look;

// Finds the longest run of characters that stand side by side in a match: run_ is the one under
// way, best_ the longest ended so far. A node that may read varying text ends the run, because
// what stands on its two sides need not touch. For ab[0-9]cde the runs are ab and cde, and cde is
// kept. best_ is not cleared, so an object serves one call of of().
class NeedleScan {
 public:
  std::optional<Needle> of(const Hir& h) {
    if (h.kind() == Hir::Kind::Alternation) return std::nullopt;
    item(h);
    // The last run is still open here: for abc nothing else ends it, and there would be no needle.
    end_run();
    if (best_.bytes.empty()) return std::nullopt;
    return best_;
  }

 private:
  // A class of one character, or of an ASCII letter in both cases (folded).
  static std::optional<std::pair<char32_t, bool>> single(const Hir& h) {
    if (h.kind() == Hir::Kind::Literal) return std::pair(h.scalar(), false);
    if (h.kind() != Hir::Kind::Class) return std::nullopt;
    const auto& r = h.ranges();
    if (r.size() == 1 && r[0].first == r[0].second) return std::pair(r[0].first, false);
    // The pair carries the capital, 'A' (65) and 'a' (97) being 32 apart. A class of K, k and the
    // Kelvin sign has three ranges and is not single.
    if (r.size() == 2 && r[0].first == r[0].second && r[1].first == r[1].second && r[0].first >= 'A' &&
        r[0].first <= 'Z' && r[1].first == r[0].first + 32)
      return std::pair(r[0].first, true);
    return std::nullopt;
  }

  void item(const Hir& h) {
    switch (h.kind()) {
      case Hir::Kind::Empty:
      case Hir::Kind::Look: return;  // nothing read: the run goes on
      case Hir::Kind::Literal:
      case Hir::Kind::Class: {
        const auto one = single(h);
        // An LF ends the run too, since the needle has to lie inside one line.
        if (!one || one->first == '\n') {
          end_run();
          return;
        }
        std::string bytes;
        unicode::append_utf8(bytes, one->first);
        run_.bytes += bytes;
        // One mark per byte, not per character, keeps fold as long as bytes: é adds two bytes and
        // two marks.
        run_.fold.insert(run_.fold.end(), bytes.size(), one->second);
        return;
      }
      case Hir::Kind::Group: item(h.sub()); return;
      case Hir::Kind::Concat:
        for (const Hir& s : h.subs()) item(s);
        return;
      case Hir::Kind::Repeat:
        // At least one copy: its text joins the run, and the run ends after it.
        if (h.min() > 0) item(h.sub());
        // With no required copy the run must end all the same: ab*c may hold b between a and c, so
        // ac is no required text.
        end_run();
        return;
      case Hir::Kind::Alternation: end_run(); return;
    }
  }

  void end_run() {
    // Length is in bytes, and of two equally long runs the first stays.
    if (run_.bytes.size() > best_.bytes.size()) best_ = run_;
    run_ = {};
  }

  Needle run_;
  Needle best_;
};

bool any_node(const Hir& h, bool (*test)(const Hir&)) {
  return test(h) || std::any_of(h.subs().begin(), h.subs().end(), [&](const Hir& s) { return any_node(s, test); });
}

bool holds_lf(const Hir& h) {
  if (h.kind() == Hir::Kind::Literal) return h.scalar() == '\n';
  if (h.kind() != Hir::Kind::Class) return false;
  return std::any_of(h.ranges().begin(), h.ranges().end(), [](const auto& r) { return r.first <= '\n' && '\n' <= r.second; });
}

// Ranges are appended as they are met, neither sorted nor merged, so a character may be covered
// twice.
void add_first(const Hir& h, regex::Ranges& out) {
  switch (h.kind()) {
    case Hir::Kind::Literal: out.emplace_back(h.scalar(), h.scalar()); return;
    case Hir::Kind::Class: out.insert(out.end(), h.ranges().begin(), h.ranges().end()); return;
    case Hir::Kind::Repeat:
      if (h.max() > 0 || h.unbounded()) add_first(h.sub(), out);
      return;
    case Hir::Kind::Group: add_first(h.sub(), out); return;
    case Hir::Kind::Concat:
      for (const Hir& s : h.subs()) {
        add_first(s, out);
        // In a*b the a may be missing, so b is added as well; in ab*c the walk stops after a.
        if (!s.can_be_empty()) return;
      }
      return;
    case Hir::Kind::Alternation:
      for (const Hir& s : h.subs()) add_first(s, out);
      return;
    case Hir::Kind::Empty:
    case Hir::Kind::Look: return;
  }
}

}  // namespace

bool matches_empty(const Hir& hir) { return hir.can_be_empty(); }

regex::Ranges first_chars(const Hir& hir) {
  regex::Ranges out;
  add_first(hir, out);
  return out;
}

std::optional<Needle> needle_of(const Hir& hir) { return NeedleScan().of(hir); }

bool lines_suffice(const Hir& hir) {
  // StartLine is not asked about: it holds at the start of a line's own text as it does there in
  // the whole text.
  return !hir.looks().has(Look::EndLine) && !hir.looks().has(Look::StartText) && !hir.looks().has(Look::EndText);
}

bool reads_lf(const Hir& hir) { return any_node(hir, holds_lf); }

bool line_local(const Hir& hir) {
  // foo$ passes because it reads no LF; foo\s$ fails because \s may read one before the $.
  return !hir.looks().has(Look::StartText) && !hir.looks().has(Look::EndText) && (lines_suffice(hir) || !reads_lf(hir));
}

bool has_line_end(const Hir& hir) { return hir.looks().has(Look::EndLine) || hir.looks().has(Look::EndText); }

namespace {

// within_line, each node built anew so that it carries its own properties; `changed` is set
// when the tree differs from the pattern.
std::optional<Hir> restrict_to_line(const Hir& h, bool drop_line_ends, bool& changed) {
  switch (h.kind()) {
    case Hir::Kind::Empty: return Hir::empty();
    case Hir::Kind::Literal:
      if (h.scalar() == '\n') return std::nullopt;
      return Hir::literal(h.scalar());
    case Hir::Kind::Class: {
      regex::Ranges kept;
      for (auto [a, b] : h.ranges()) {
        // The range is split around LF (10): 9 to 13 becomes 9 to 9 and 11 to 13, while 10 to 10
        // leaves nothing.
        if (a <= '\n' && '\n' <= b) {
          if (a < '\n') kept.emplace_back(a, '\n' - 1);
          if (b > '\n') kept.emplace_back('\n' + 1, b);
        } else {
          kept.emplace_back(a, b);
        }
      }
      changed |= kept != h.ranges();
      if (kept.empty()) return std::nullopt;
      return Hir::class_of(std::move(kept));
    }
    case Hir::Kind::Look: {
      Look look = h.look();
      if (look == Look::StartText) look = Look::StartLine;
      if (look == Look::EndText) look = Look::EndLine;
      changed |= look != h.look();
      // The look is tested after its replacement, so \z, by now EndLine, is dropped just as $ is.
      if (look == Look::EndLine && drop_line_ends) {
        changed = true;
        return Hir::empty();
      }
      return Hir::look_of(look);
    }
    case Hir::Kind::Repeat: {
      auto sub = restrict_to_line(h.sub(), drop_line_ends, changed);
      if (sub) return Hir::repeat(h.rep(), h.min(), h.max(), h.greedy(), std::move(*sub));
      if (h.min() > 0) return std::nullopt;
      changed = true;
      return Hir::empty();  // x* where x cannot match: only the empty way is left
    }
    case Hir::Kind::Group: {
      auto sub = restrict_to_line(h.sub(), drop_line_ends, changed);
      if (!sub) return std::nullopt;
      return Hir::group(std::move(*sub), h.capturing());
    }
    case Hir::Kind::Concat:
    case Hir::Kind::Alternation: {
      std::vector<Hir> subs;
      for (const Hir& s : h.subs()) {
        auto sub = restrict_to_line(s, drop_line_ends, changed);
        if (sub) {
          subs.push_back(std::move(*sub));
        } else if (h.kind() == Hir::Kind::Concat) {
          // A sequence needs all its parts, so one that cannot match rules it out, up to an
          // enclosing repeat or alternation that can do without it.
          return std::nullopt;
        } else {
          changed = true;  // an alternation loses a way
        }
      }
      if (h.kind() == Hir::Kind::Concat) return Hir::concat(std::move(subs));
      if (subs.empty()) return std::nullopt;
      return Hir::alternation(std::move(subs));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Hir> within_line(const Hir& hir, bool drop_line_ends, bool& changed) {
  // The descent only ever sets the flag, so it is cleared here. With a result of none it tells
  // nothing: the literal \n alone gives none and leaves it false.
  changed = false;
  return restrict_to_line(hir, drop_line_ends, changed);
}

}  // namespace wexo::host::content_search
