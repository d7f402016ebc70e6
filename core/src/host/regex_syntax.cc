#include "host/regex_syntax.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/unicode.h"

namespace wexo::host::regex_syntax {

namespace {

using icu::UnicodeSet;

constexpr char32_t kMaxScalar = 0x10FFFF;

Ranges ranges_of(const UnicodeSet& set) {
  Ranges out;
  out.reserve(static_cast<std::size_t>(set.getRangeCount()));
  for (int32_t i = 0; i < set.getRangeCount(); ++i)
    out.emplace_back(static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i)));
  return out;
}

void drop_surrogates(UnicodeSet& s) { s.remove(0xD800, 0xDFFF); }

UnicodeSet property_set(UProperty property, int32_t value) {
  UErrorCode status = U_ZERO_ERROR;
  UnicodeSet s;
  s.applyIntPropertyValue(property, value, status);
  drop_surrogates(s);
  return s;
}

const UnicodeSet& word_set() {
  static const UnicodeSet set = [] {
    UnicodeSet s = property_set(UCHAR_ALPHABETIC, 1);
    s.addAll(property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_M_MASK));
    s.addAll(property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ND_MASK));
    s.addAll(property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_PC_MASK));
    s.addAll(property_set(UCHAR_JOIN_CONTROL, 1));
    s.freeze();
    return s;
  }();
  return set;
}

// The classes of simple case folding: every scalar with another scalar that folds as it does,
// and the scalars of its class.
struct Orbits {
  UnicodeSet members;
  std::unordered_map<char32_t, std::vector<char32_t>> of;  // keyed by the folded form
  std::unordered_map<char32_t, char32_t> folded;
};

const Orbits& orbits() {
  static const Orbits o = [] {
    Orbits o;
    for (UChar32 c = 0; c <= static_cast<UChar32>(kMaxScalar); ++c) {
      if (c == 0xD800) c = 0xE000;
      const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f == c) continue;
      auto& members = o.of[static_cast<char32_t>(f)];
      if (members.empty()) members.push_back(static_cast<char32_t>(f));
      members.push_back(static_cast<char32_t>(c));
    }
    for (auto& [f, members] : o.of) {
      for (char32_t m : members) {
        o.members.add(static_cast<UChar32>(m));
        o.folded[m] = f;
      }
    }
    o.members.freeze();
    return o;
  }();
  return o;
}

// The set with every scalar's case-folding class added.
void fold(UnicodeSet& s) {
  const Orbits& o = orbits();
  UnicodeSet cased(s);
  cased.retainAll(o.members);
  for (int32_t i = 0; i < cased.getRangeCount(); ++i) {
    for (UChar32 c = cased.getRangeStart(i); c <= cased.getRangeEnd(i); ++c) {
      for (char32_t m : o.of.at(o.folded.at(static_cast<char32_t>(c)))) s.add(static_cast<UChar32>(m));
    }
  }
}

// ASCII letters in both cases, for the byte classes of (?-u).
void fold_ascii(UnicodeSet& s) {
  UnicodeSet add;
  for (UChar32 c = 'a'; c <= 'z'; ++c) {
    if (s.contains(c)) add.add(c - 32);
    if (s.contains(c - 32)) add.add(c);
  }
  s.addAll(add);
}

bool is_meta(char32_t c) {
  return c < 0x80 && std::string_view("\\.+*?()|[]{}^$#&-~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char32_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The white space that the x flag skips: Unicode White_Space.
bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

// A property name or value as the engine compares them: without an "is" in front, without spaces,
// '_', '-' and anything outside ASCII, in lower case. "isc" stays: it names ISO_Comment, not the
// category C.
std::string normalized(std::string_view name) {
  const bool is = name.size() >= 2 && (name[0] | 0x20) == 'i' && (name[1] | 0x20) == 's';
  std::string out;
  for (const char ch : is ? name.substr(2) : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '_' || c == '-' || c >= 0x80) continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return is && out == "c" ? "isc" : out;
}

struct Span {
  std::size_t start = 0, end = 0;  // byte offsets into the pattern, end exclusive
};

struct Error {
  std::string_view what;
  Span span;
  std::optional<Span> aux;
};

struct Position {
  std::size_t line = 1, column = 1;
};

// The description the crate gives: the pattern (numbered by line when it has several), carets
// under the places, and the reason.
std::string describe(std::string_view pattern, const Error& e) {
  auto position = [&](std::size_t offset) {
    Position p;
    for (std::size_t i = 0; i < offset && i < pattern.size(); i += unicode::decode_one(pattern.substr(i)).length) {
      if (pattern[i] == '\n') {
        ++p.line;
        p.column = 1;
      } else {
        ++p.column;
      }
    }
    return p;
  };
  struct Mark {
    Position start, end;
  };
  std::vector<Mark> marks{{position(e.span.start), position(e.span.end)}};
  if (e.aux) marks.push_back({position(e.aux->start), position(e.aux->end)});
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    return std::pair(a.start.line, a.start.column) < std::pair(b.start.line, b.start.column);
  });
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const std::size_t nl = pattern.find('\n', at);
    lines.push_back(pattern.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  const bool multi = lines.size() > 1;
  const std::size_t width = std::to_string(lines.size()).size();
  std::string notated;
  std::vector<const Mark*> spanning;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    std::string pad = "    ";
    if (multi) {
      const std::string number = std::to_string(n);
      notated += std::string(width - number.size(), ' ') + number + ": ";
      pad = std::string(width + 2, ' ');
    } else {
      notated += pad;
    }
    notated += lines[n - 1];
    notated += '\n';
    std::string note;
    std::size_t pos = 1;
    for (const Mark& m : marks) {
      if (m.start.line != n) continue;
      if (m.end.line != m.start.line) {
        if (n == m.start.line) spanning.push_back(&m);
        continue;
      }
      note += std::string(m.start.column > pos ? m.start.column - pos : 0, ' ');
      pos = std::max(pos, m.start.column);
      const std::size_t len = m.end.column > m.start.column ? m.end.column - m.start.column : 0;
      note += std::string(std::max<std::size_t>(1, len), '^');
      pos += std::max<std::size_t>(1, len);
    }
    if (!note.empty()) notated += pad + note + '\n';
  }
  std::string out = "regex parse error:\n";
  if (multi) {
    const std::string divider(79, '~');
    out += divider + '\n' + notated + divider + '\n';
    for (const Mark* m : spanning)
      out += "on line " + std::to_string(m->start.line) + " (column " + std::to_string(m->start.column) + ") through line " +
             std::to_string(m->end.line) + " (column " + std::to_string(m->end.column - 1) + ")\n";
  } else {
    out += notated;
  }
  out += "error: ";
  out += e.what;
  return out;
}

struct Flags {
  bool i = false, m = true, s = false, U = false, u = true, x = false;
};

constexpr std::size_t kNestLimit = 250;

// How deep a piece of the pattern nests, as the engine counts it once the whole pattern is read:
// a group, a repetition, a concatenation or alternation of two or more, a bracketed class, and a
// union of two or more items in a class each make a level. For each level from the piece's first
// down, the first place at that level in reading order, as far as one past the limit (the first
// place past it is the one reported).
using Levels = std::vector<Span>;

// `inner` below a level of its own at `own`.
Levels nested(Span own, Levels inner) {
  inner.insert(inner.begin(), own);
  if (inner.size() > kNestLimit + 1) inner.resize(kNestLimit + 1);
  return inner;
}

// `into` with the levels of a piece after it beside it.
void beside(Levels& into, const Levels& after) {
  for (std::size_t k = into.size(); k < after.size(); ++k) into.push_back(after[k]);
}

// Whether a piece nests past the limit wherever it stands. Its tree is then dropped: the pattern
// is refused, and a tree that deep must not be walked (nor freed) by recursion.
bool too_deep(const Levels& levels) { return levels.size() > kNestLimit; }

// What a class item is while a bracketed class is read.
struct ClassItem {
  enum class Kind { Literal, Set, Look } kind = Kind::Set;  // a look (\b) is read, then refused
  char32_t c = 0;
  bool byte = false;  // a \xNN escape under (?-u)
  UnicodeSet set;
  Span span;
};

class Parser {
 public:
  Parser(std::string_view pattern, Options o) : p_(pattern) {
    flags_.i = o.case_insensitive;
    flags_.m = o.multi_line;
  }

  std::expected<Hir, std::string> run() {
    if (!unicode::is_valid_utf8(p_)) return std::unexpected("regex parse error:\nerror: pattern is not valid UTF-8");
    Hir out;
    Levels levels;
    if (!parse(out, levels)) return std::unexpected(describe(p_, *error_));
    // Nesting is checked on the whole pattern, so a fault of form anywhere comes first.
    if (too_deep(levels))
      return std::unexpected(describe(p_, Error{"exceed the maximum number of nested parentheses/brackets (250)", levels[kNestLimit], std::nullopt}));
    if (meaning_error_) return std::unexpected(describe(p_, *meaning_error_));
    return out;
  }

 private:
  // What the current branch of a group holds, item by item.
  struct Piece {
    std::size_t start = 0;
    Levels levels;
    bool repeatable = true;  // false for a flag setting
  };

  // One open group and what it has gathered so far.
  struct Frame {
    std::vector<Hir> branches;
    std::vector<Hir> concat;
    std::vector<Piece> pieces;  // one per concat item
    Levels branch_levels;       // of the branches before the current one
    std::size_t content = 0;    // where the group's inside begins
    std::size_t branch = 0;     // where the current branch begins
    Flags saved;
    Span open;
    bool capturing = false;
  };

  bool eof() const { return i_ >= p_.size(); }
  char32_t peek_at(std::size_t at) const {
    if (at >= p_.size()) return 0;
    return unicode::decode_one(p_.substr(at)).scalar.value_or(0xFFFD);
  }
  char32_t cur() const { return peek_at(i_); }
  std::size_t len_at(std::size_t at) const { return at >= p_.size() ? 0 : unicode::decode_one(p_.substr(at)).length; }
  std::size_t next_of(std::size_t at) const { return at + std::max<std::size_t>(1, len_at(at)); }
  void bump() { i_ = next_of(i_); }
  Span here() const { return {i_, eof() ? i_ : next_of(i_)}; }

  // A fault of the pattern's form: reading stops.
  bool fail(std::string_view what, Span span, std::optional<Span> aux = std::nullopt) {
    error_ = Error{what, span, aux};
    return false;
  }

  // A fault of its meaning (a class or escape that this mode does not allow, a property that
  // does not exist): reported, the first of them, only when the whole pattern is well formed,
  // as the engine reads the whole pattern before it gives it a meaning.
  void later(std::string_view what, Span span) {
    if (!meaning_error_) meaning_error_ = Error{what, span, std::nullopt};
  }

  // Under the x flag: white space and comments up to the end of their line.
  void skip_space() {
    if (!flags_.x) return;
    while (!eof()) {
      const char32_t c = cur();
      if (is_space(c)) {
        bump();
      } else if (c == '#') {
        while (!eof() && cur() != '\n') bump();
      } else {
        break;
      }
    }
  }

  // The character after the current one that decides whether a '-' in a class makes a range, as
  // the engine looks for it under x: past white space, and past a '#' but not past the comment it
  // starts (the comment's first other character is the one seen); with nothing but white space
  // left, the character right after the current one. 0 at the end of the pattern.
  char32_t peek_space() const {
    const std::size_t from = next_of(i_);
    if (!flags_.x) return peek_at(from);
    bool comment = false;
    for (std::size_t at = from; at < p_.size(); at = next_of(at)) {
      const char32_t c = peek_at(at);
      if (is_space(c)) continue;
      if (comment || c != '#') return c;
      comment = true;
    }
    return peek_at(from);
  }

  static Hir concat_of(std::vector<Hir> items) {
    if (items.size() == 1) return std::move(items[0]);
    Hir h;
    if (items.empty()) return h;
    h.kind = Hir::Kind::Concat;
    h.subs = std::move(items);
    return h;
  }

  static Hir close_alternation(Frame& f) {
    Hir last = concat_of(std::move(f.concat));
    f.concat.clear();
    f.pieces.clear();
    if (f.branches.empty()) return last;
    f.branches.push_back(std::move(last));
    Hir h;
    h.kind = Hir::Kind::Alternation;
    h.subs = std::move(f.branches);
    f.branches.clear();
    return h;
  }

  void push(Hir h, std::size_t start, Levels levels = {}, bool repeatable = true) {
    if (too_deep(levels)) h = Hir{};
    stack_.back().concat.push_back(std::move(h));
    stack_.back().pieces.push_back({start, std::move(levels), repeatable});
  }

  // The levels of the current branch of `f`, which ends at `end`; the branch is done with.
  static Levels branch_levels(Frame& f, std::size_t end) {
    Levels levels;
    for (const Piece& p : f.pieces) beside(levels, p.levels);
    if (f.pieces.size() > 1) levels = nested({f.branch, end}, std::move(levels));
    f.pieces.clear();
    return levels;
  }

  // The levels of the whole inside of `f`, which ends at `end`.
  static Levels content_levels(Frame& f, std::size_t end) {
    Levels last = branch_levels(f, end);
    if (f.branches.empty()) return last;
    beside(f.branch_levels, last);
    return nested({f.content, end}, std::move(f.branch_levels));
  }

  bool parse(Hir& out, Levels& levels) {
    stack_.push_back({});
    stack_.back().saved = flags_;
    while (true) {
      skip_space();
      if (eof()) break;
      const std::size_t start = i_;
      const char32_t c = cur();
      bool ok = true;
      switch (c) {
        case '(': ok = open_group(); break;
        case ')': ok = close_group(); break;
        case '|': {
          Frame& f = stack_.back();
          beside(f.branch_levels, branch_levels(f, i_));
          f.branches.push_back(concat_of(std::move(f.concat)));
          f.concat.clear();
          bump();
          f.branch = i_;
          break;
        }
        case '[': {
          Hir h;
          Levels l;
          ok = bracketed(h, l);
          if (ok) push(std::move(h), start, std::move(l));
          break;
        }
        case '?': ok = repetition(Rep::ZeroOrOne, 0, 1, Span{i_, i_ + 1}, i_ + 1); break;
        case '*': ok = repetition(Rep::ZeroOrMore, 0, 0, Span{i_, i_ + 1}, i_ + 1); break;
        case '+': ok = repetition(Rep::OneOrMore, 1, 0, Span{i_, i_ + 1}, i_ + 1); break;
        case '{': ok = counted(); break;
        case '.': {
          const Span span = here();
          bump();
          if (!flags_.u) later("pattern can match invalid UTF-8", span);
          UnicodeSet all(0, static_cast<UChar32>(kMaxScalar));
          drop_surrogates(all);
          if (!flags_.s) all.remove('\n');
          push(class_hir(all), start);
          break;
        }
        case '^':
          bump();
          push(look(flags_.m ? Look::StartLine : Look::StartText), start);
          break;
        case '$':
          bump();
          push(look(flags_.m ? Look::EndLine : Look::EndText), start);
          break;
        case '\\': {
          Hir h;
          ok = escape_outside(h);
          if (ok) push(std::move(h), start);
          break;
        }
        default: {
          const Span span = here();
          bump();
          Hir h;
          ok = literal(c, span, h);
          if (ok) push(std::move(h), start);
        }
      }
      if (!ok) return false;
    }
    if (stack_.size() > 1) return fail("unclosed group", stack_.back().open);
    levels = content_levels(stack_.back(), i_);
    out = close_alternation(stack_.back());
    return true;
  }

  static Hir look(Look l) {
    Hir h;
    h.kind = Hir::Kind::Look;
    h.look = l;
    return h;
  }

  static Hir class_hir(const UnicodeSet& s) {
    Hir h;
    h.kind = Hir::Kind::Class;
    h.ranges = ranges_of(s);
    return h;
  }

  bool literal(char32_t c, Span span, Hir& out) {
    if (!flags_.u && c >= 0x80) later("Unicode not allowed here", span);
    if (flags_.i) {
      UnicodeSet s(static_cast<UChar32>(c), static_cast<UChar32>(c));
      if (flags_.u) {
        fold(s);
      } else {
        fold_ascii(s);
      }
      if (s.size() > 1) {
        out = class_hir(s);
        return true;
      }
    }
    out.kind = Hir::Kind::Literal;
    out.c = c;
    return true;
  }

  bool open_group() {
    const Span open = here();
    bump();
    skip_space();  // "( ?:a)" under x is a group without capture
    for (std::string_view look : {"?=", "?!", "?<=", "?<!"}) {
      if (p_.substr(i_).starts_with(look))
        return fail("look-around, including look-ahead and look-behind, is not supported", {open.start, i_ + look.size()});
    }
    bool capturing = true;
    if (p_.substr(i_).starts_with("?P<")) {
      i_ += 3;
      const std::size_t name_start = i_;
      while (true) {
        if (eof()) return fail("unclosed capture group name", here());
        const char32_t c = cur();
        if (c == '>') break;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '.' || c == '[' || c == ']';
        if (!letter && !(more && i_ > name_start)) return fail("invalid capture group character", here());
        bump();
      }
      const Span name{name_start, i_};
      if (name.start == name.end) return fail("empty capture group name", here());
      const std::string_view text = p_.substr(name.start, name.end - name.start);
      for (const Span& other : names_)
        if (p_.substr(other.start, other.end - other.start) == text) return fail("duplicate capture group name", name, other);
      names_.push_back(name);
      bump();
    } else if (!eof() && cur() == '?') {
      if (peek_at(i_ + 1) == ')' ) return fail("repetition operator missing expression", here());
      bump();
      if (eof()) return fail("unclosed group", open);
      Flags f = flags_;
      if (!flag_list(f)) return false;
      if (cur() == ')') {  // "(?flags)": the rest of the enclosing group
        bump();
        flags_ = f;
        push(Hir{}, open.start, {}, false);
        return true;
      }
      bump();  // ':'
      open_frame(open, false);
      flags_ = f;
      return true;
    }
    open_frame(open, capturing);
    return true;
  }

  // A group whose inside begins here.
  void open_frame(Span open, bool capturing) {
    Frame frame;
    frame.saved = flags_;
    frame.open = open;
    frame.capturing = capturing;
    frame.content = frame.branch = i_;
    stack_.push_back(std::move(frame));
  }

  // The flags up to ':' or ')', applied to `f`.
  bool flag_list(Flags& f) {
    bool negate = false;
    std::optional<Span> negation;
    bool last_negation = false;
    std::array<std::optional<Span>, 128> seen{};
    while (true) {
      if (eof()) return fail("expected flag but got end of regex", here());
      const char32_t c = cur();
      if (c == ':' || c == ')') {
        if (last_negation) return fail("dangling flag negation operator", *negation);
        return true;
      }
      if (c == '-') {
        if (negation) return fail("flag negation operator repeated", here(), *negation);
        negation = here();
        negate = true;
        last_negation = true;
        bump();
        continue;
      }
      bool* flag = c == 'i' ? &f.i : c == 'm' ? &f.m : c == 's' ? &f.s : c == 'U' ? &f.U : c == 'u' ? &f.u : c == 'x' ? &f.x : nullptr;
      if (flag == nullptr) return fail("unrecognized flag", here());
      if (seen[c]) return fail("duplicate flag", here(), *seen[c]);
      seen[c] = here();
      *flag = !negate;
      last_negation = false;
      bump();
    }
  }

  bool close_group() {
    if (stack_.size() == 1) return fail("unopened group", here());
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Levels inside = content_levels(frame, i_);
    bump();
    flags_ = frame.saved;
    Hir g;
    g.kind = Hir::Kind::Group;
    g.capturing = frame.capturing;
    g.subs.push_back(close_alternation(frame));
    push(std::move(g), frame.open.start, nested({frame.open.start, i_}, std::move(inside)));
    return true;
  }

  bool repetition(Rep rep, std::uint32_t min, std::uint32_t max, Span op, std::size_t after) {
    Frame& f = stack_.back();
    if (f.concat.empty() || !f.pieces.back().repeatable) return fail("repetition operator missing expression", op);
    i_ = after;
    bool lazy = false;
    if (!eof() && cur() == '?') {
      lazy = true;
      bump();
    }
    Piece& piece = f.pieces.back();
    piece.levels = nested({piece.start, i_}, std::move(piece.levels));
    if (too_deep(piece.levels)) {
      f.concat.back() = Hir{};
      return true;
    }
    Hir r;
    r.kind = Hir::Kind::Repeat;
    r.rep = rep;
    r.min = min;
    r.max = max;
    r.greedy = lazy == flags_.U;
    r.subs.push_back(std::move(f.concat.back()));
    f.concat.back() = std::move(r);
    return true;
  }

  // A decimal between optional white space (under x, white space between its digits too); none
  // with no error when there are no digits.
  std::optional<std::uint32_t> decimal(bool& failed) {
    failed = false;
    while (!eof() && is_space(cur())) bump();
    const std::size_t start = i_;
    std::uint64_t v = 0;
    bool digits = false;
    while (!eof() && cur() >= '0' && cur() <= '9') {
      v = std::min<std::uint64_t>(v * 10 + (cur() - '0'), 0x100000000ull);
      digits = true;
      bump();
      skip_space();
    }
    const std::size_t end = i_;
    while (!eof() && is_space(cur())) {
      bump();
      skip_space();
    }
    if (!digits) return std::nullopt;
    if (v > 0xFFFFFFFFu) {
      fail("decimal literal invalid", {start, end});
      failed = true;
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }

  bool counted() {
    const std::size_t open = i_;
    Frame& f = stack_.back();
    if (f.concat.empty() || !f.pieces.back().repeatable) return fail("repetition operator missing expression", here());
    bump();
    skip_space();
    if (eof()) return fail("unclosed counted repetition", {open, i_});
    bool failed = false;
    auto lo = decimal(failed);
    if (failed) return false;
    if (!lo) return fail("repetition quantifier expects a valid decimal", here());
    skip_space();
    Rep rep = Rep::Exactly;
    std::uint32_t hi = *lo;
    if (!eof() && cur() == ',') {
      bump();
      skip_space();
      if (eof()) return fail("unclosed counted repetition", {open, i_});
      if (cur() == '}') {
        rep = Rep::AtLeast;
      } else {
        auto h = decimal(failed);
        if (failed) return false;
        if (!h) return fail("repetition quantifier expects a valid decimal", here());
        hi = *h;
        rep = Rep::Bounded;
      }
    }
    skip_space();
    if (eof() || cur() != '}') return fail("unclosed counted repetition", {open, i_});
    bump();
    skip_space();
    // The operator runs to its '?' if it is lazy, else over the white space after it under x.
    const std::size_t after = i_;
    const std::size_t end = !eof() && cur() == '?' ? i_ + 1 : i_;
    if (rep == Rep::Bounded && *lo > hi) return fail("invalid repetition count range, the start must be <= the end", {open, end});
    return repetition(rep, *lo, rep == Rep::AtLeast ? 0 : hi, {open, end}, after);
  }

  // What an escape stands for.
  struct Escaped {
    enum class Kind { Literal, Set, Look } kind = Kind::Literal;
    char32_t c = 0;
    bool byte = false;
    UnicodeSet set;
    Look look{};
    Span span;
  };

  bool escape_outside(Hir& out) {
    Escaped e;
    if (!escape(e)) return false;
    if (e.kind == Escaped::Kind::Look) {
      out = look(e.look);
      return true;
    }
    if (e.kind == Escaped::Kind::Set) {
      if (!flags_.u) {
        UnicodeSet ascii(0, 0x7F);
        if (!ascii.containsAll(e.set)) later("pattern can match invalid UTF-8", e.span);
      }
      if (flags_.i) {
        if (flags_.u) {
          fold(e.set);
        } else {
          fold_ascii(e.set);
        }
      }
      if (e.set.isEmpty()) later("empty character classes are not allowed", e.span);
      out = class_hir(e.set);
      return true;
    }
    if (e.byte && e.c >= 0x80) later("pattern can match invalid UTF-8", e.span);
    return literal(e.c, e.span, out);
  }

  bool escape(Escaped& e) {
    const std::size_t start = i_;
    bump();
    if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", {start, i_});
    const char32_t c = cur();
    const Span two{start, next_of(i_)};
    e.span = two;
    if (is_meta(c) || (flags_.x && c == ' ')) {
      bump();
      e.c = c;
      return true;
    }
    if (c >= '0' && c <= '9') return fail("backreferences are not supported", two);
    switch (c) {
      case 'a': e.c = 7; break;
      case 'f': e.c = 0xC; break;
      case 't': e.c = '\t'; break;
      case 'n': e.c = '\n'; break;
      case 'r': e.c = '\r'; break;
      case 'v': e.c = 0xB; break;
      case 'A': e.kind = Escaped::Kind::Look; e.look = Look::StartText; break;
      case 'z': e.kind = Escaped::Kind::Look; e.look = Look::EndText; break;
      case 'b':
        e.kind = Escaped::Kind::Look;
        e.look = flags_.u ? Look::Word : Look::WordAscii;
        break;
      case 'B':
        if (!flags_.u) later("pattern can match invalid UTF-8", two);
        e.kind = Escaped::Kind::Look;
        e.look = Look::NotWord;
        break;
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        e.kind = Escaped::Kind::Set;
        e.set = perl(c);
        break;
      case 'x': case 'u': case 'U':
        bump();
        return hex(c, start, e);
      case 'p': case 'P':
        bump();
        return property(c == 'P', start, e);
      default:
        return fail("unrecognized escape sequence", two);
    }
    bump();
    return true;
  }

  UnicodeSet perl(char32_t c) const {
    const char32_t lower = c | 0x20;
    UnicodeSet s;
    if (flags_.u) {
      if (lower == 'd') s = property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ND_MASK);
      if (lower == 's') s = property_set(UCHAR_WHITE_SPACE, 1);
      if (lower == 'w') s.addAll(word_set());
    } else {
      if (lower == 'd') s.add('0', '9');
      if (lower == 's') s.add('\t', '\r').add(' ');
      if (lower == 'w') s.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
    }
    if (c != lower) complement(s);
    return s;
  }

  // The complement among scalars, or among bytes under (?-u).
  void complement(UnicodeSet& s) const {
    if (flags_.u) {
      s.complement();
      drop_surrogates(s);
    } else {
      UnicodeSet bytes(0, 0xFF);
      bytes.removeAll(s);
      s = bytes;
    }
  }

  bool hex(char32_t kind, std::size_t start, Escaped& e) {
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::uint64_t v = 0;
    // Under x, white space may come before, between and after the digits (and the braces).
    skip_space();
    if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", here());
    if (cur() == '{') {
      const std::size_t brace = i_;
      bump();
      const std::size_t first = i_;
      bool empty = true;
      skip_space();
      while (true) {
        if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", {brace, i_});
        const char32_t c = cur();
        if (c == '}') break;
        if (!is_hex(c)) return fail("invalid hexadecimal digit", here());
        v = std::min<std::uint64_t>(v * 16 + hex_value(c), 0x100000000ull);
        empty = false;
        bump();
        skip_space();
      }
      const Span value{first, i_};
      bump();
      skip_space();
      if (empty) return fail("hexadecimal literal empty", {brace, i_});
      if (v > kMaxScalar || (v >= 0xD800 && v <= 0xDFFF)) return fail("hexadecimal literal is not a Unicode scalar value", value);
    } else {
      const std::size_t first = i_;
      for (std::size_t k = 0; k < digits; ++k) {
        if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", here());
        if (!is_hex(cur())) return fail("invalid hexadecimal digit", here());
        v = v * 16 + hex_value(cur());
        bump();
        skip_space();
      }
      if (v > kMaxScalar || (v >= 0xD800 && v <= 0xDFFF))
        return fail("hexadecimal literal is not a Unicode scalar value", {first, i_});
      e.byte = kind == 'x' && !flags_.u;
    }
    e.c = static_cast<char32_t>(v);
    e.span = {start, i_};
    return true;
  }

  // Under x, white space and comments may come before the name, inside its braces (they are not
  // part of it) and after a one-letter name.
  bool property(bool negated, std::size_t start, Escaped& e) {
    skip_space();
    if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", here());
    std::string body;
    if (cur() == '{') {
      while (true) {
        bump();
        skip_space();
        if (eof()) return fail("incomplete escape sequence, reached end of pattern prematurely", here());
        if (cur() == '}') break;
        body += p_.substr(i_, len_at(i_));
      }
      bump();
    } else {
      if (cur() == '\\') return fail("invalid Unicode character class", here());
      body = p_.substr(i_, len_at(i_));
      bump();
      skip_space();
    }
    e.span = {start, i_};
    if (!flags_.u) later("Unicode not allowed here", e.span);
    const std::string_view text = body;
    std::string_view name = text, value;
    bool has_value = false;
    if (const std::size_t ne = text.find("!="); ne != std::string_view::npos) {
      name = text.substr(0, ne);
      value = text.substr(ne + 2);
      has_value = true;
      negated = !negated;
    } else if (std::size_t eq = text.find(':'); eq != std::string_view::npos || (eq = text.find('=')) != std::string_view::npos) {
      name = text.substr(0, eq);  // a ':' divides before any '='
      value = text.substr(eq + 1);
      has_value = true;
    }
    Found set = has_value ? property_value(normalized(name), normalized(value)) : property_name(normalized(name));
    if (!set) {
      later(set.error(), e.span);
      set = UnicodeSet();
    }
    apply_fold(*set);
    if (negated) complement(*set);
    e.kind = Escaped::Kind::Set;
    e.set = std::move(*set);
    return true;
  }

  // A property's set, or why there is none.
  using Found = std::expected<UnicodeSet, std::string_view>;
  static constexpr std::string_view kNoProperty = "Unicode property not found";
  static constexpr std::string_view kNoValue = "Unicode property value not found";

  // ICU matches names as loosely as the engine but also passes over white space, which the
  // engine keeps in a name (and then finds nothing).
  static bool lookable(const std::string& name) {
    return !name.empty() && name.find_first_of("\t\n\v\f\r") == std::string::npos;
  }

  static std::optional<UProperty> property_of(const std::string& name) {
    if (!lookable(name)) return std::nullopt;
    const UProperty p = u_getPropertyEnum(name.c_str());
    if (p == UCHAR_INVALID_CODE) return std::nullopt;
    return p;
  }

  static std::optional<int32_t> value_of(UProperty property, const std::string& value) {
    if (!lookable(value)) return std::nullopt;
    const int32_t v = u_getPropertyValueEnum(property, value.c_str());
    if (v == UCHAR_INVALID_CODE) return std::nullopt;
    return v;
  }

  // The binary properties that ICU has and the engine does not: ICU's own (POSIX classes,
  // normalization, emoji sequences) and those of Unicode's normalization data.
  static bool engine_binary(UProperty p) {
    if (p < UCHAR_BINARY_START || p >= UCHAR_BINARY_LIMIT) return false;
    switch (p) {
      case UCHAR_FULL_COMPOSITION_EXCLUSION: case UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED: case UCHAR_NFD_INERT:
      case UCHAR_NFKD_INERT: case UCHAR_NFC_INERT: case UCHAR_NFKC_INERT: case UCHAR_SEGMENT_STARTER:
      case UCHAR_CASE_SENSITIVE: case UCHAR_POSIX_ALNUM: case UCHAR_POSIX_BLANK: case UCHAR_POSIX_GRAPH:
      case UCHAR_POSIX_PRINT: case UCHAR_POSIX_XDIGIT: case UCHAR_BASIC_EMOJI: case UCHAR_EMOJI_KEYCAP_SEQUENCE:
      case UCHAR_RGI_EMOJI_MODIFIER_SEQUENCE: case UCHAR_RGI_EMOJI_FLAG_SEQUENCE: case UCHAR_RGI_EMOJI_TAG_SEQUENCE:
      case UCHAR_RGI_EMOJI_ZWJ_SEQUENCE: case UCHAR_RGI_EMOJI: return false;
      default: return true;
    }
  }

  // A general category, with "any", "assigned" and "ascii" among them. Surrogates are no
  // scalars, so their category is a value without characters.
  static std::optional<Found> category(const std::string& name) {
    if (name == "any") {
      UnicodeSet all(0, static_cast<UChar32>(kMaxScalar));
      drop_surrogates(all);
      return all;
    }
    if (name == "assigned") {
      UnicodeSet s = property_set(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK);
      s.complement();
      drop_surrogates(s);
      return s;
    }
    if (name == "ascii") return UnicodeSet(0, 0x7F);
    const auto v = value_of(UCHAR_GENERAL_CATEGORY_MASK, name);
    if (!v) return std::nullopt;
    if (*v == U_GC_CS_MASK) return std::unexpected(kNoValue);
    return property_set(UCHAR_GENERAL_CATEGORY_MASK, *v);
  }

  // A script, or the scripts a character is used with. Unknown and Katakana_Or_Hiragana are
  // Unicode's values without characters of their own; ICU also knows codes Unicode does not list.
  static std::optional<Found> script(UProperty property, const std::string& name) {
    const auto v = value_of(UCHAR_SCRIPT, name);
    if (!v) return std::nullopt;
    if (*v == USCRIPT_UNKNOWN || *v == USCRIPT_KATAKANA_OR_HIRAGANA) return std::unexpected(kNoValue);
    UnicodeSet s = property_set(property, *v);
    if (s.isEmpty()) return std::nullopt;
    return s;
  }

  // An age: the characters assigned in that version of Unicode or before. Versions are written
  // "1.1" or "V1_1" (so "v11" once normalized); a version no character was assigned in is none.
  static Found age(const std::string& value) {
    std::string major, minor;
    if (value.size() >= 3 && value[0] == 'v') {
      major = value.substr(1, value.size() - 2);
      minor = value.substr(value.size() - 1);
    } else if (const std::size_t dot = value.find('.'); dot != std::string::npos) {
      major = value.substr(0, dot);
      minor = value.substr(dot + 1);
    }
    const auto digits = [](const std::string& d) { return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!digits(major) || minor.size() != 1 || !digits(minor) || (major.size() > 1 && major[0] == '0')) return std::unexpected(kNoValue);
    if (!versions().contains(std::pair(std::stoi(major), std::stoi(minor)))) return std::unexpected(kNoValue);
    UErrorCode status = U_ZERO_ERROR;
    UnicodeSet s;
    s.applyPropertyAlias(icu::UnicodeString::fromUTF8("age"), icu::UnicodeString::fromUTF8(major + "." + minor), status);
    if (U_FAILURE(status)) return std::unexpected(kNoValue);
    drop_surrogates(s);
    return s;
  }

  // The versions of Unicode that assigned characters.
  static const std::set<std::pair<int, int>>& versions() {
    static const std::set<std::pair<int, int>> all = [] {
      std::set<std::pair<int, int>> out;
      for (UChar32 c = 0; c <= static_cast<UChar32>(kMaxScalar); ++c) {
        UVersionInfo v;
        u_charAge(c, v);
        if (v[0] != 0 || v[1] != 0) out.emplace(v[0], v[1]);
      }
      return out;
    }();
    return all;
  }

  // name=value. A property without values of its own (a binary one, say) has none of them.
  static Found property_value(const std::string& name, const std::string& value) {
    const auto property = property_of(name);
    if (!property) return std::unexpected(kNoProperty);
    switch (*property) {
      case UCHAR_GENERAL_CATEGORY:
      case UCHAR_GENERAL_CATEGORY_MASK:
        return category(value).value_or(std::unexpected(kNoValue));
      case UCHAR_SCRIPT:
      case UCHAR_SCRIPT_EXTENSIONS:
        return script(*property, value).value_or(std::unexpected(kNoValue));
      case UCHAR_AGE: return age(value);
      case UCHAR_GRAPHEME_CLUSTER_BREAK:
      case UCHAR_WORD_BREAK:
      case UCHAR_SENTENCE_BREAK: {
        // "Other" is what the rest of the characters are; the engine has no set for it.
        const auto v = value_of(*property, value);
        if (!v || *v == 0) return std::unexpected(kNoValue);
        UnicodeSet s = property_set(*property, *v);
        if (s.isEmpty()) return std::unexpected(kNoValue);
        return s;
      }
      default: return std::unexpected(kNoValue);
    }
  }

  // A lone name: a binary property, a general category or a script, in that order. The name of
  // any other property is no binary one; "cf" is the category Format, not Case_Folding.
  static Found property_name(const std::string& name) {
    if (name != "cf") {
      if (const auto p = property_of(name)) {
        if (!engine_binary(*p)) return std::unexpected(kNoProperty);
        return property_set(*p, 1);
      }
    }
    if (auto gc = category(name)) return *gc;
    if (auto sc = script(UCHAR_SCRIPT, name)) return *sc;
    return std::unexpected(kNoProperty);
  }

  // A bracketed class, from its "[" to its "]", nested classes and set operations included.
  bool bracketed(Hir& out, Levels& levels) {
    UnicodeSet set;
    if (!class_body(set, levels)) return false;
    out = class_hir(set);
    return true;
  }

  struct OpenClass {
    Span open;
    bool negated = false;
    UnicodeSet items;        // the union read since the last operator
    std::optional<UnicodeSet> lhs;  // the value before the pending operator
    char op = 0;             // '&', '-', '~'
    std::size_t count = 0;   // the items of that union
    Span union_span;         // from its first item to its last; where it begins while it has none
    Levels levels;           // of its items
    Span lhs_span;           // where the value before the pending operator was written
    Levels lhs_levels;       // and its levels
  };

  // One more item in the union `c` is reading.
  static void add_item(OpenClass& c, Span span, const Levels& levels = {}) {
    if (c.count++ == 0) c.union_span.start = span.start;
    c.union_span.end = span.end;
    beside(c.levels, levels);
  }

  // Where the value of `c` so far was written, and its levels: the union read since the last
  // operator, and an operation (a level of its own) when that operator joins it to what came
  // before. The union is done with.
  static std::pair<Span, Levels> operand(OpenClass& c) {
    Span span = c.union_span;
    Levels levels = c.count > 1 ? nested(span, std::move(c.levels)) : std::move(c.levels);
    c.count = 0;
    c.levels.clear();
    if (c.op != 0) {
      span.start = c.lhs_span.start;
      beside(c.lhs_levels, levels);
      levels = nested(span, std::move(c.lhs_levels));
    }
    return {span, std::move(levels)};
  }

  void apply_fold(UnicodeSet& s) const {
    if (!flags_.i) return;
    if (flags_.u) {
      fold(s);
    } else {
      fold_ascii(s);
    }
  }

  // Combines the pending operator, if any, with the union read since.
  void reduce(OpenClass& c) const {
    if (!c.lhs) return;
    UnicodeSet lhs = *c.lhs, rhs = c.items;
    apply_fold(lhs);
    apply_fold(rhs);
    if (c.op == '&') lhs.retainAll(rhs);
    if (c.op == '-') lhs.removeAll(rhs);
    if (c.op == '~') lhs.complementAll(rhs);
    c.items = lhs;
    c.lhs.reset();
  }

  bool open_class(std::vector<OpenClass>& stack) {
    OpenClass c;
    c.open = here();
    bump();
    skip_space();
    if (eof()) return fail("unclosed character class", {c.open.start, i_});
    if (cur() == '^') {
      c.negated = true;
      bump();
      skip_space();
    }
    c.union_span = {i_, i_};
    bool any = false;
    while (!eof() && cur() == '-') {
      c.items.add('-');
      add_item(c, here());
      any = true;
      bump();
      skip_space();
      // Only here does the engine mark the bracket alone, not the opening read so far.
      if (eof()) return fail("unclosed character class", {c.open.start, c.open.start});
    }
    if (!any && !eof() && cur() == ']') {
      c.items.add(']');
      add_item(c, here());
      bump();
      skip_space();
    }
    c.open.end = i_;  // what an unclosed class points at: its opening up to here
    stack.push_back(std::move(c));
    return true;
  }

  // The value of the innermost class, now closed: folded, then negated.
  bool close_class(OpenClass& c, UnicodeSet& value) {
    reduce(c);
    value = c.items;
    apply_fold(value);
    if (c.negated) complement(value);
    return true;
  }

  bool class_body(UnicodeSet& result, Levels& levels) {
    const std::size_t outer = i_;
    std::vector<OpenClass> stack;
    // The openings of classes inside one that already nests past the limit: the pattern is
    // refused, so these are only read for faults of form, and cost no sets.
    std::vector<Span> deeper;
    if (!open_class(stack)) return false;
    while (true) {
      class_open_ = deeper.empty() ? stack.back().open : deeper.back();
      skip_space();
      if (eof()) return fail("unclosed character class", class_open_);
      const char32_t c = cur();
      if (c == '[') {
        const std::size_t start = i_;
        if (ascii_class(stack.back().items)) {
          add_item(stack.back(), {start, i_});
          continue;
        }
        if (error_) return false;
        // Each open group and class is a level, so the innermost class is at least this deep.
        if (stack_.size() - 1 + stack.size() > kNestLimit) {
          std::vector<OpenClass> one;
          if (!open_class(one)) return false;
          deeper.push_back(one.back().open);
          continue;
        }
        if (!open_class(stack)) return false;
        continue;
      }
      if (c == ']' && !deeper.empty()) {
        bump();
        deeper.pop_back();
        continue;
      }
      if (c == ']') {
        bump();
        UnicodeSet value;
        close_class(stack.back(), value);
        const Span span{stack.back().open.start, i_};
        Levels inner = nested(span, operand(stack.back()).second);
        stack.pop_back();
        if (stack.empty()) {
          if (!flags_.u) {
            UnicodeSet ascii(0, 0x7F);
            if (!ascii.containsAll(value)) later("pattern can match invalid UTF-8", {outer, i_});
          }
          if (value.isEmpty()) later("empty character classes are not allowed", span);
          result = value;
          levels = std::move(inner);
          return true;
        }
        stack.back().items.addAll(value);
        add_item(stack.back(), span, inner);
        continue;
      }
      const char32_t next = peek_at(next_of(i_));
      if ((c == '&' || c == '-' || c == '~') && next == c) {
        i_ = next_of(next_of(i_));
        OpenClass& open = stack.back();
        reduce(open);
        open.lhs = open.items;
        open.items.clear();
        std::tie(open.lhs_span, open.lhs_levels) = operand(open);
        open.union_span = {i_, i_};
        open.op = static_cast<char>(c);
        continue;
      }
      if (!class_range(stack.back())) return false;
    }
  }

  // "[:name:]" or "[:^name:]" inside a class; false, and nothing read, when it is not one.
  bool ascii_class(UnicodeSet& into) {
    if (peek_at(i_ + 1) != ':') return false;
    std::size_t at = i_ + 2;
    bool negated = false;
    if (at < p_.size() && p_[at] == '^') {
      negated = true;
      ++at;
    }
    const std::size_t end = p_.find(":]", at);
    if (end == std::string_view::npos) return false;
    const std::string_view name = p_.substr(at, end - at);
    UnicodeSet s;
    if (name == "alnum") s.add('0', '9').add('A', 'Z').add('a', 'z');
    else if (name == "alpha") s.add('A', 'Z').add('a', 'z');
    else if (name == "ascii") s.add(0, 0x7F);
    else if (name == "blank") s.add('\t').add(' ');
    else if (name == "cntrl") s.add(0, 0x1F).add(0x7F);
    else if (name == "digit") s.add('0', '9');
    else if (name == "graph") s.add('!', '~');
    else if (name == "lower") s.add('a', 'z');
    else if (name == "print") s.add(' ', '~');
    else if (name == "punct") s.add('!', '/').add(':', '@').add('[', '`').add('{', '~');
    else if (name == "space") s.add('\t', '\r').add(' ');
    else if (name == "upper") s.add('A', 'Z');
    else if (name == "word") s.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
    else if (name == "xdigit") s.add('0', '9').add('A', 'F').add('a', 'f');
    else return false;
    // Folded before it is negated, as every other class is: under i, [:^ascii:] leaves out the
    // long s and the Kelvin sign, which fold into ASCII letters.
    apply_fold(s);
    if (negated) complement(s);
    into.addAll(s);
    i_ = end + 2;
    return true;
  }

  // One item of a class, for a range bound or on its own. An escape that cannot stand in a class
  // is refused by the caller, which first looks for the class's end and, for a range, its other
  // bound, as the engine does: "[\\b" is an unclosed class, "[\\b-a]" a bad range bound.
  bool class_item(ClassItem& item) {
    item.span = here();
    if (cur() == '\\') {
      Escaped e;
      if (!escape(e)) return false;
      item.span = e.span;
      if (e.kind == Escaped::Kind::Look) {
        item.kind = ClassItem::Kind::Look;
        return true;
      }
      if (e.kind == Escaped::Kind::Set) {
        item.kind = ClassItem::Kind::Set;
        item.set = std::move(e.set);
        return true;
      }
      item.kind = ClassItem::Kind::Literal;
      item.c = e.c;
      item.byte = e.byte;
    } else {
      item.kind = ClassItem::Kind::Literal;
      item.c = cur();
      bump();
    }
    if (!flags_.u && item.c >= 0x80 && !item.byte) later("Unicode not allowed here", item.span);
    return true;
  }

  bool class_range(OpenClass& open) {
    UnicodeSet& into = open.items;
    ClassItem first;
    if (!class_item(first)) return false;
    skip_space();
    if (eof()) return fail("unclosed character class", class_open_);
    const char32_t next = peek_space();
    if (cur() != '-' || next == ']' || next == '-') {
      if (first.kind == ClassItem::Kind::Look) return fail("invalid escape sequence found in character class", first.span);
      add_item(open, first.span);
      if (first.kind == ClassItem::Kind::Set) {
        into.addAll(first.set);
      } else {
        into.add(static_cast<UChar32>(first.c));
      }
      return true;
    }
    bump();
    skip_space();
    if (eof()) return fail("unclosed character class", class_open_);
    ClassItem second;
    if (!class_item(second)) return false;
    if (first.kind != ClassItem::Kind::Literal) return fail("invalid range boundary, must be a literal", first.span);
    if (second.kind != ClassItem::Kind::Literal) return fail("invalid range boundary, must be a literal", second.span);
    if (first.c > second.c) return fail("invalid character class range, the start must be <= the end", {first.span.start, second.span.end});
    add_item(open, {first.span.start, second.span.end});
    into.add(static_cast<UChar32>(first.c), static_cast<UChar32>(second.c));
    drop_surrogates(into);
    return true;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  Flags flags_;
  std::vector<Frame> stack_;
  std::vector<Span> names_;
  std::optional<Error> error_;
  std::optional<Error> meaning_error_;
  Span class_open_;  // the innermost class being read
};

}  // namespace

std::expected<Hir, std::string> parse(std::string_view pattern, Options options) { return Parser(pattern, options).run(); }

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_meta(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

const Ranges& word_ranges() {
  static const Ranges r = ranges_of(word_set());
  return r;
}

bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return word_set().contains(static_cast<UChar32>(c));
}

}  // namespace wexo::host::regex_syntax
