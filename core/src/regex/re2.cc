#include "regex/re2.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace wexo::regex {

namespace {

// RE2 refuses a count above this, and nested counts whose product (each count divided into this
// in turn) reaches zero.
constexpr std::uint32_t kMaxRepeat = 1000;

void scalar(std::string& out, char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
    out += static_cast<char>(c);
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

class Writer {
 public:
  explicit Writer(Re2Boundaries b) : boundaries_(b) {}

  void node(const Hir& h, std::uint32_t budget, std::string& out) const {
    switch (h.kind()) {
      case Hir::Kind::Empty: out += "(?:)"; return;
      case Hir::Kind::Literal: scalar(out, h.scalar()); return;
      case Hir::Kind::Class:
        if (h.ranges().size() == 1 && h.ranges()[0].first == h.ranges()[0].second) {
          scalar(out, h.ranges()[0].first);
          return;
        }
        out += '[';
        for (auto [a, b] : h.ranges()) {
          scalar(out, a);
          if (b != a) {
            out += '-';
            scalar(out, b);
          }
        }
        out += ']';
        return;
      case Hir::Kind::Look: look(h.look(), out); return;
      case Hir::Kind::Repeat: repeat(h, budget, out); return;
      case Hir::Kind::Group:
        out += "(?:";
        node(h.sub(), budget, out);
        out += ')';
        return;
      case Hir::Kind::Concat:
        out += "(?:";
        for (const Hir& s : h.subs()) node(s, budget, out);
        out += ')';
        return;
      case Hir::Kind::Alternation:
        out += "(?:";
        for (std::size_t i = 0; i < h.subs().size(); ++i) {
          if (i > 0) out += '|';
          node(h.subs()[i], budget, out);
        }
        out += ')';
        return;
    }
  }

 private:
  void look(Look l, std::string& out) const {
    switch (l) {
      case Look::StartLine: out += "(?m:^)"; return;
      case Look::EndLine: out += "(?m:$)"; return;
      case Look::StartText: out += "\\A"; return;
      case Look::EndText: out += "\\z"; return;
      case Look::Word: out += boundaries_ == Re2Boundaries::Ascii ? "\\b" : "(?:)"; return;
      case Look::NotWord: out += boundaries_ == Re2Boundaries::Ascii ? "\\B" : "(?:)"; return;
      case Look::WordAscii: out += "\\b"; return;
    }
  }

  static void count(std::string& out, std::uint32_t min, std::optional<std::uint32_t> max) {
    out += '{' + std::to_string(min);
    if (!max) {
      out += ",}";
    } else if (*max != min) {
      out += ',' + std::to_string(*max) + '}';
    } else {
      out += '}';
    }
  }

  // `budget` is what RE2 has left to divide by the counts of repetitions inside this one.
  void repeat(const Hir& h, std::uint32_t budget, std::string& out) const {
    const std::uint32_t m = h.unbounded() ? h.min() : h.max();
    const std::string lazy = h.greedy() ? "" : "?";
    const std::uint32_t chunk = std::min(budget, kMaxRepeat);
    std::string x = "(?:";
    if (m <= chunk) {
      node(h.sub(), m > 0 ? budget / m : budget, x);
      x += ')';
      out += x;
      switch (h.rep()) {
        case Rep::ZeroOrOne: out += '?'; break;
        case Rep::ZeroOrMore: out += '*'; break;
        case Rep::OneOrMore: out += '+'; break;
        case Rep::Exactly: count(out, h.min(), h.min()); break;
        case Rep::AtLeast: count(out, h.min(), std::nullopt); break;
        case Rep::Bounded: count(out, h.min(), h.max()); break;
      }
      out += lazy;
      return;
    }
    // Too many for one RE2 repetition: consecutive runs of at most `chunk`. A run of optional
    // copies after another is tried in the same order as one longer run: each sequence of
    // copies is reached first with the earlier runs as full as it allows.
    node(h.sub(), budget / chunk, x);
    x += ')';
    out += "(?:";
    for (std::uint32_t left = h.min(); left > 0;) {
      const std::uint32_t k = std::min(left, chunk);
      out += x;
      count(out, k, k);
      left -= k;
    }
    if (h.unbounded()) {
      out += x + '*' + lazy;
    } else {
      for (std::uint32_t left = h.max() - h.min(); left > 0;) {
        const std::uint32_t k = std::min(left, chunk);
        out += x;
        count(out, 0, k);
        out += lazy;
        left -= k;
      }
    }
    out += ')';
  }

  Re2Boundaries boundaries_;
};

}  // namespace

std::string re2_pattern(const Hir& hir, Re2Boundaries boundaries) {
  std::string out;
  Writer(boundaries).node(hir, kMaxRepeat, out);
  return out;
}

}  // namespace wexo::regex
