// Reading a pattern into its syntax tree. Only the x flag (white space and comments) changes how a
// pattern reads, so it is the only flag followed here; every other flag is a node of the tree.
#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"
#include "regex/ast_internal.h"

namespace wexo::regex::ast {

namespace {

bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char32_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The white space that the x flag skips: Unicode White_Space.
bool is_space(char32_t c) { return unicode::is_white_space(c); }

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  std::expected<Ast, PatternError> run() {
    if (!unicode::is_valid_utf8(p_)) return std::unexpected(PatternError{PatternErrorKind::PatternNotUtf8, {}, std::nullopt});
    if (!pattern()) return std::unexpected(*error_);
    return std::move(ast_);
  }

 private:
  // One open group (the pattern itself at the bottom) and what it has gathered so far.
  struct Frame {
    std::vector<Index> branches;  // those before the current one
    std::vector<Index> concat;    // the items of the current branch
    std::size_t content = 0;      // where the group's inside begins
    std::size_t branch = 0;       // where the current branch begins
    bool saved_x = false;
    Span open;
    bool capturing = false;
    FlagChange flags;
  };

  // A bracketed class being read, and the one it is nested in below it.
  struct OpenClass {
    Span open;  // what an unclosed class points at: its bracket up to its first item
    bool negated = false;
    std::vector<Index> items;     // the union read since the last operator
    std::size_t union_start = 0;  // where that union begins
    std::optional<Index> lhs;     // the side before the pending operator
    char op = 0;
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

  // Reading stops at the first fault.
  bool fail(PatternErrorKind kind, Span span, std::optional<Span> aux = std::nullopt) {
    error_ = PatternError{kind, span, aux};
    return false;
  }

  const Node& at(Index i) const { return ast_.nodes[i]; }

  static Node node(Kind kind, Span span) {
    Node n;
    n.kind = kind;
    n.span = span;
    return n;
  }

  Index add(Node n, std::span<const Index> subs = {}) {
    n.first = static_cast<std::uint32_t>(ast_.children.size());
    n.count = static_cast<std::uint32_t>(subs.size());
    ast_.children.insert(ast_.children.end(), subs.begin(), subs.end());
    ast_.nodes.push_back(n);
    return static_cast<Index>(ast_.nodes.size() - 1);
  }
  Index add(Node n, std::initializer_list<Index> subs) { return add(n, std::span<const Index>(subs.begin(), subs.size())); }

  Index literal(char32_t c, Span span) {
    Node n = node(Kind::Literal, span);
    n.c = c;
    return add(n);
  }

  // Under the x flag: white space and comments up to the end of their line.
  void skip_space() {
    if (!x_) return;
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
    if (!x_) return peek_at(from);
    bool comment = false;
    for (std::size_t at = from; at < p_.size(); at = next_of(at)) {
      const char32_t c = peek_at(at);
      if (is_space(c)) continue;
      if (comment || c != '#') return c;
      comment = true;
    }
    return peek_at(from);
  }

  void push(Index item) { frames_.back().concat.push_back(item); }

  // The current branch of `f`, which ends at `end`, as one item; the branch is done with.
  Index branch_of(Frame& f, std::size_t end) {
    Index out = 0;
    if (f.concat.size() == 1) {
      out = f.concat[0];
    } else {
      out = add(node(f.concat.empty() ? Kind::Empty : Kind::Concat, {f.branch, end}), f.concat);
    }
    f.concat.clear();
    return out;
  }

  // The whole inside of `f`, which ends at `end`.
  Index content_of(Frame& f, std::size_t end) {
    const Index last = branch_of(f, end);
    if (f.branches.empty()) return last;
    f.branches.push_back(last);
    const Index alternation = add(node(Kind::Alternation, {f.content, end}), f.branches);
    f.branches.clear();
    return alternation;
  }

  bool pattern() {
    frames_.push_back({});
    while (true) {
      skip_space();
      if (eof()) break;
      const std::size_t start = i_;
      const char32_t c = cur();
      bool ok = true;
      Index item = 0;
      switch (c) {
        case '(': ok = open_group(); break;
        case ')': ok = close_group(); break;
        case '|': {
          Frame& f = frames_.back();
          f.branches.push_back(branch_of(f, i_));
          bump();
          f.branch = i_;
          break;
        }
        case '[':
          ok = bracketed(item);
          if (ok) push(item);
          break;
        case '?': ok = repetition(Rep::ZeroOrOne, 0, 1, Span{i_, i_ + 1}, i_ + 1); break;
        case '*': ok = repetition(Rep::ZeroOrMore, 0, 0, Span{i_, i_ + 1}, i_ + 1); break;
        case '+': ok = repetition(Rep::OneOrMore, 1, 0, Span{i_, i_ + 1}, i_ + 1); break;
        case '{': ok = counted(); break;
        case '.': {
          const Span span = here();
          bump();
          push(add(node(Kind::Dot, span)));
          break;
        }
        case '^':
        case '$': {
          bump();
          Node n = node(Kind::Look, {start, i_});
          n.symbol = static_cast<char>(c);
          push(add(n));
          break;
        }
        case '\\':
          ok = escape(item);
          if (ok) push(item);
          break;
        default: {
          const Span span = here();
          bump();
          push(literal(c, span));
        }
      }
      if (!ok) return false;
    }
    if (frames_.size() > 1) return fail(PatternErrorKind::GroupUnclosed, frames_.back().open);
    ast_.root = content_of(frames_.back(), i_);
    return true;
  }

  bool open_group() {
    const Span open = here();
    bump();
    skip_space();  // "( ?:a)" under x is a group without capture
    for (std::string_view look : {"?=", "?!", "?<=", "?<!"}) {
      if (p_.substr(i_).starts_with(look)) return fail(PatternErrorKind::LookAroundUnsupported, {open.start, i_ + look.size()});
    }
    if (p_.substr(i_).starts_with("?P<")) {
      i_ += 3;
      const std::size_t name_start = i_;
      while (true) {
        if (eof()) return fail(PatternErrorKind::CaptureNameUnclosed, here());
        const char32_t c = cur();
        if (c == '>') break;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '.' || c == '[' || c == ']';
        if (!letter && !(more && i_ > name_start)) return fail(PatternErrorKind::CaptureNameInvalid, here());
        bump();
      }
      const Span name{name_start, i_};
      if (name.start == name.end) return fail(PatternErrorKind::CaptureNameEmpty, here());
      const std::string_view text = p_.substr(name.start, name.end - name.start);
      for (const Span& other : names_)
        if (p_.substr(other.start, other.end - other.start) == text) return fail(PatternErrorKind::CaptureNameDuplicate, name, other);
      names_.push_back(name);
      bump();
    } else if (!eof() && cur() == '?') {
      if (peek_at(i_ + 1) == ')') return fail(PatternErrorKind::RepetitionMissing, here());
      bump();
      if (eof()) return fail(PatternErrorKind::GroupUnclosed, open);
      FlagChange flags;
      if (!flag_list(flags)) return false;
      if (cur() == ')') {  // "(?flags)": the rest of the enclosing group
        bump();
        apply_x(flags);
        Node n = node(Kind::SetFlags, {open.start, i_});
        n.flags = flags;
        push(add(n));
        return true;
      }
      bump();  // ':'
      open_frame(open, false, flags);
      return true;
    }
    open_frame(open, true, {});
    return true;
  }

  void apply_x(FlagChange flags) {
    if (flags.on & Flag::X) x_ = true;
    if (flags.off & Flag::X) x_ = false;
  }

  // A group whose inside begins here.
  void open_frame(Span open, bool capturing, FlagChange flags) {
    Frame frame;
    frame.saved_x = x_;
    frame.open = open;
    frame.capturing = capturing;
    frame.flags = flags;
    frame.content = frame.branch = i_;
    frames_.push_back(std::move(frame));
    apply_x(flags);
  }

  // The flags up to ':' or ')'.
  bool flag_list(FlagChange& flags) {
    bool negate = false;
    std::optional<Span> negation;
    bool last_negation = false;
    std::array<std::optional<Span>, 128> seen{};
    while (true) {
      if (eof()) return fail(PatternErrorKind::FlagExpected, here());
      const char32_t c = cur();
      if (c == ':' || c == ')') {
        if (last_negation) return fail(PatternErrorKind::FlagDanglingNegation, *negation);
        return true;
      }
      if (c == '-') {
        if (negation) return fail(PatternErrorKind::FlagRepeatedNegation, here(), *negation);
        negation = here();
        negate = true;
        last_negation = true;
        bump();
        continue;
      }
      const std::uint8_t flag = c == 'i' ? Flag::I
                                : c == 'm' ? Flag::M
                                : c == 's' ? Flag::S
                                : c == 'U' ? Flag::Ungreedy
                                : c == 'u' ? Flag::Unicode
                                : c == 'x' ? Flag::X
                                           : 0;
      if (flag == 0) return fail(PatternErrorKind::FlagUnrecognized, here());
      if (seen[c]) return fail(PatternErrorKind::FlagDuplicate, here(), *seen[c]);
      seen[c] = here();
      (negate ? flags.off : flags.on) |= flag;
      last_negation = false;
      bump();
    }
  }

  bool close_group() {
    if (frames_.size() == 1) return fail(PatternErrorKind::GroupUnopened, here());
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const Index inside = content_of(frame, i_);
    bump();
    x_ = frame.saved_x;
    Node n = node(Kind::Group, {frame.open.start, i_});
    n.capturing = frame.capturing;
    n.flags = frame.flags;
    push(add(n, {inside}));
    return true;
  }

  // Whether the current branch ends in something a repetition can apply to: not a flag setting.
  bool repeatable() const {
    const Frame& f = frames_.back();
    return !f.concat.empty() && at(f.concat.back()).kind != Kind::SetFlags;
  }

  bool repetition(Rep rep, std::uint32_t min, std::uint32_t max, Span op, std::size_t after) {
    if (!repeatable()) return fail(PatternErrorKind::RepetitionMissing, op);
    i_ = after;
    bool lazy = false;
    if (!eof() && cur() == '?') {
      lazy = true;
      bump();
    }
    Index& item = frames_.back().concat.back();
    Node n = node(Kind::Repeat, {at(item).span.start, i_});
    n.rep = rep;
    n.min = min;
    n.max = max;
    n.lazy = lazy;
    item = add(n, {item});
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
      fail(PatternErrorKind::DecimalInvalid, {start, end});
      failed = true;
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }

  bool counted() {
    const std::size_t open = i_;
    if (!repeatable()) return fail(PatternErrorKind::RepetitionMissing, here());
    bump();
    skip_space();
    if (eof()) return fail(PatternErrorKind::RepetitionCountUnclosed, {open, i_});
    bool failed = false;
    auto lo = decimal(failed);
    if (failed) return false;
    if (!lo) return fail(PatternErrorKind::RepetitionCountDecimalMissing, here());
    skip_space();
    Rep rep = Rep::Exactly;
    std::uint32_t hi = *lo;
    if (!eof() && cur() == ',') {
      bump();
      skip_space();
      if (eof()) return fail(PatternErrorKind::RepetitionCountUnclosed, {open, i_});
      if (cur() == '}') {
        rep = Rep::AtLeast;
      } else {
        auto h = decimal(failed);
        if (failed) return false;
        if (!h) return fail(PatternErrorKind::RepetitionCountDecimalMissing, here());
        hi = *h;
        rep = Rep::Bounded;
      }
    }
    skip_space();
    if (eof() || cur() != '}') return fail(PatternErrorKind::RepetitionCountUnclosed, {open, i_});
    bump();
    skip_space();
    // The operator runs to its '?' if it is lazy, else over the white space after it under x.
    const std::size_t after = i_;
    const std::size_t end = !eof() && cur() == '?' ? i_ + 1 : i_;
    if (rep == Rep::Bounded && *lo > hi) return fail(PatternErrorKind::RepetitionCountInvalid, {open, end});
    return repetition(rep, *lo, rep == Rep::AtLeast ? 0 : hi, {open, end}, after);
  }

  // An escape: a literal, a look, a Perl class or a property.
  bool escape(Index& out) {
    const std::size_t start = i_;
    bump();
    if (eof()) return fail(PatternErrorKind::EscapeIncomplete, {start, i_});
    const char32_t c = cur();
    const Span two{start, next_of(i_)};
    Node n = node(Kind::Literal, two);
    n.c = c;
    if (is_meta(c) || (x_ && c == ' ')) {
      bump();
      out = add(n);
      return true;
    }
    if (c >= '0' && c <= '9') return fail(PatternErrorKind::BackreferenceUnsupported, two);
    switch (c) {
      case 'a': n.c = 7; break;
      case 'f': n.c = 0xC; break;
      case 't': n.c = '\t'; break;
      case 'n': n.c = '\n'; break;
      case 'r': n.c = '\r'; break;
      case 'v': n.c = 0xB; break;
      case 'A': case 'z': case 'b': case 'B':
        n.kind = Kind::Look;
        n.symbol = static_cast<char>(c);
        break;
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        n.kind = Kind::Perl;
        n.symbol = static_cast<char>(c | 0x20);
        n.negated = c != static_cast<char32_t>(n.symbol);
        break;
      case 'x': case 'u': case 'U':
        bump();
        return hex(c, start, out);
      case 'p': case 'P':
        bump();
        return property(c == 'P', start, out);
      default:
        return fail(PatternErrorKind::EscapeUnrecognized, two);
    }
    bump();
    out = add(n);
    return true;
  }

  bool hex(char32_t kind, std::size_t start, Index& out) {
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::uint64_t v = 0;
    bool short_hex = false;
    // Under x, white space may come before, between and after the digits (and the braces).
    skip_space();
    if (eof()) return fail(PatternErrorKind::EscapeIncomplete, here());
    if (cur() == '{') {
      const std::size_t brace = i_;
      bump();
      const std::size_t first = i_;
      bool empty = true;
      skip_space();
      while (true) {
        if (eof()) return fail(PatternErrorKind::EscapeIncomplete, {brace, i_});
        const char32_t c = cur();
        if (c == '}') break;
        if (!is_hex(c)) return fail(PatternErrorKind::HexDigitInvalid, here());
        v = std::min<std::uint64_t>(v * 16 + hex_value(c), 0x100000000ull);
        empty = false;
        bump();
        skip_space();
      }
      const Span value{first, i_};
      bump();
      skip_space();
      if (empty) return fail(PatternErrorKind::HexEmpty, {brace, i_});
      if (v > kMaxScalar || (v >= 0xD800 && v <= 0xDFFF)) return fail(PatternErrorKind::HexNotScalar, value);
    } else {
      const std::size_t first = i_;
      for (std::size_t k = 0; k < digits; ++k) {
        if (eof()) return fail(PatternErrorKind::EscapeIncomplete, here());
        if (!is_hex(cur())) return fail(PatternErrorKind::HexDigitInvalid, here());
        v = v * 16 + hex_value(cur());
        bump();
        skip_space();
      }
      if (v > kMaxScalar || (v >= 0xD800 && v <= 0xDFFF)) return fail(PatternErrorKind::HexNotScalar, {first, i_});
      short_hex = kind == 'x';
    }
    Node n = node(Kind::Literal, {start, i_});
    n.c = static_cast<char32_t>(v);
    n.short_hex = short_hex;
    out = add(n);
    return true;
  }

  // Under x, white space and comments may come before the name, inside its braces (they are not
  // part of it) and after a one-letter name.
  bool property(bool negated, std::size_t start, Index& out) {
    skip_space();
    if (eof()) return fail(PatternErrorKind::EscapeIncomplete, here());
    std::string body;
    if (cur() == '{') {
      while (true) {
        bump();
        skip_space();
        if (eof()) return fail(PatternErrorKind::EscapeIncomplete, here());
        if (cur() == '}') break;
        body += p_.substr(i_, len_at(i_));
      }
      bump();
    } else {
      if (cur() == '\\') return fail(PatternErrorKind::UnicodeClassInvalid, here());
      body = p_.substr(i_, len_at(i_));
      bump();
      skip_space();
    }
    const std::string_view text = body;
    PropertyText written;
    written.name = text;
    if (const std::size_t ne = text.find("!="); ne != std::string_view::npos) {
      written = {std::string(text.substr(0, ne)), std::string(text.substr(ne + 2)), true, true};
    } else if (std::size_t eq = text.find(':'); eq != std::string_view::npos || (eq = text.find('=')) != std::string_view::npos) {
      // A ':' divides before any '='.
      written = {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)), true, false};
    }
    ast_.properties.push_back(std::move(written));
    Node n = node(Kind::Property, {start, i_});
    n.negated = negated;
    n.property = static_cast<std::uint32_t>(ast_.properties.size() - 1);
    out = add(n);
    return true;
  }

  // A bracketed class, from its "[" to its "]", nested classes and set operations included.
  bool bracketed(Index& out) {
    std::vector<OpenClass> stack;
    if (!open_class(stack)) return false;
    while (true) {
      const Span open = stack.back().open;
      skip_space();
      if (eof()) return fail(PatternErrorKind::ClassUnclosed, open);
      const char32_t c = cur();
      if (c == '[') {
        Index posix = 0;
        if (ascii_class(posix)) {
          stack.back().items.push_back(posix);
        } else if (!open_class(stack)) {
          return false;
        }
        continue;
      }
      if (c == ']') {
        bump();
        OpenClass& top = stack.back();
        const Index inside = side_of(top);
        Node n = node(Kind::Class, {top.open.start, i_});
        n.negated = top.negated;
        const Index cls = add(n, {inside});
        stack.pop_back();
        if (stack.empty()) {
          out = cls;
          return true;
        }
        stack.back().items.push_back(cls);
        continue;
      }
      const char32_t next = peek_at(next_of(i_));
      if ((c == '&' || c == '-' || c == '~') && next == c) {
        i_ = next_of(next_of(i_));
        OpenClass& top = stack.back();
        top.lhs = side_of(top);
        top.op = static_cast<char>(c);
        top.union_start = i_;
        continue;
      }
      if (!class_range(stack.back(), open)) return false;
    }
  }

  // What the class `c` holds so far as one item: the union read since the last operator, joined
  // by that operator to what came before it. The union is done with.
  Index side_of(OpenClass& c) {
    Index side = 0;
    if (c.items.size() == 1) {
      side = c.items[0];
    } else if (c.items.empty()) {
      side = add(node(Kind::Empty, {c.union_start, c.union_start}));
    } else {
      side = add(node(Kind::Union, {at(c.items.front()).span.start, at(c.items.back()).span.end}), c.items);
    }
    c.items.clear();
    if (!c.lhs) return side;
    Node n = node(Kind::SetOp, {at(*c.lhs).span.start, at(side).span.end});
    n.symbol = c.op;
    const Index op = add(n, {*c.lhs, side});
    c.lhs.reset();
    return op;
  }

  bool open_class(std::vector<OpenClass>& stack) {
    OpenClass c;
    c.open = here();
    bump();
    skip_space();
    if (eof()) return fail(PatternErrorKind::ClassUnclosed, {c.open.start, i_});
    if (cur() == '^') {
      c.negated = true;
      bump();
      skip_space();
    }
    c.union_start = i_;
    bool any = false;
    while (!eof() && cur() == '-') {
      c.items.push_back(literal('-', here()));
      any = true;
      bump();
      skip_space();
      // Only here does the engine mark the bracket alone, not the opening read so far.
      if (eof()) return fail(PatternErrorKind::ClassUnclosed, {c.open.start, c.open.start});
    }
    if (!any && !eof() && cur() == ']') {
      c.items.push_back(literal(']', here()));
      bump();
      skip_space();
    }
    c.open.end = i_;
    stack.push_back(std::move(c));
    return true;
  }

  // "[:name:]" or "[:^name:]" inside a class; false, and nothing read, when it is not one.
  bool ascii_class(Index& out) {
    if (peek_at(i_ + 1) != ':') return false;
    const std::size_t start = i_;
    std::size_t from = i_ + 2;
    bool negated = false;
    if (from < p_.size() && p_[from] == '^') {
      negated = true;
      ++from;
    }
    // No class name holds a ':', so the first one ends the name or it is no class: looking on
    // for a later ":]" would read the rest of the pattern again at every "[:".
    const std::size_t end = p_.find(':', from);
    if (end == std::string_view::npos || peek_at(end + 1) != ']') return false;
    const std::string_view name = p_.substr(from, end - from);
    const auto& classes = posix_classes();
    const auto found = std::find_if(classes.begin(), classes.end(), [&](const PosixClass& p) { return p.name == name; });
    if (found == classes.end()) return false;
    i_ = end + 2;
    Node n = node(Kind::Posix, {start, i_});
    n.negated = negated;
    n.posix = static_cast<std::uint8_t>(found - classes.begin());
    out = add(n);
    return true;
  }

  // One item of a class, for a range bound or on its own. An escape that cannot stand in a class
  // (a look) is refused by the caller, which first looks for the class's end and, for a range,
  // its other bound, as the engine does: "[\\b" is an unclosed class, "[\\b-a]" a bad range bound.
  bool class_item(Index& out) {
    if (cur() == '\\') return escape(out);
    const Span span = here();
    const char32_t c = cur();
    bump();
    out = literal(c, span);
    return true;
  }

  bool class_range(OpenClass& open, Span unclosed) {
    Index first = 0;
    if (!class_item(first)) return false;
    skip_space();
    if (eof()) return fail(PatternErrorKind::ClassUnclosed, unclosed);
    const char32_t next = peek_space();
    if (cur() != '-' || next == ']' || next == '-') {
      if (at(first).kind == Kind::Look) return fail(PatternErrorKind::ClassEscapeInvalid, at(first).span);
      open.items.push_back(first);
      return true;
    }
    bump();
    skip_space();
    if (eof()) return fail(PatternErrorKind::ClassUnclosed, unclosed);
    Index second = 0;
    if (!class_item(second)) return false;
    const Node& lo = at(first);
    const Node& hi = at(second);
    if (lo.kind != Kind::Literal) return fail(PatternErrorKind::ClassRangeLiteral, lo.span);
    if (hi.kind != Kind::Literal) return fail(PatternErrorKind::ClassRangeLiteral, hi.span);
    const Span span{lo.span.start, hi.span.end};
    if (lo.c > hi.c) return fail(PatternErrorKind::ClassRangeInvalid, span);
    open.items.push_back(add(node(Kind::Range, span), {first, second}));
    return true;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool x_ = false;
  Ast ast_;
  std::vector<Frame> frames_;
  std::vector<Span> names_;
  std::optional<PatternError> error_;
};

}  // namespace

bool is_meta(char32_t c) {
  return c < 0x80 && std::string_view("\\.+*?()|[]{}^$#&-~").find(static_cast<char>(c)) != std::string_view::npos;
}

const std::vector<PosixClass>& posix_classes() {
  static const std::vector<PosixClass> all = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  return all;
}

std::expected<Ast, PatternError> parse(std::string_view pattern) { return Parser(pattern).run(); }

}  // namespace wexo::regex::ast
