// The translation of a syntax tree into the intermediate form: the flags applied where they hold,
// classes built with case folding and their set operations, and the faults of meaning (what
// (?-u) does not allow, properties that do not exist, empty classes), the first in reading order.
// It runs on a tree whose nesting is checked, so it may recurse.
#include <utility>

#include "regex/ast_internal.h"
#include "regex/unicode_internal.h"

namespace wexo::regex::ast {

namespace {

using icu::UnicodeSet;

struct Flags {
  bool i = false, m = true, s = false, U = false, u = true;

  void apply(FlagChange change) {
    for (auto [flag, value] : {std::pair{Flag::I, &i}, {Flag::M, &m}, {Flag::S, &s}, {Flag::Ungreedy, &U}, {Flag::Unicode, &u}}) {
      if (change.on & flag) *value = true;
      if (change.off & flag) *value = false;
    }
  }
};

class Translator {
 public:
  Translator(const Ast& ast, Options options) : ast_(ast) {
    flags_.i = options.case_insensitive;
    flags_.m = options.multi_line;
  }

  std::expected<Hir, PatternError> hir(Index index) {
    const Node& n = ast_[index];
    const auto subs = ast_.subs(n);
    switch (n.kind) {
      case Kind::Literal: return literal(n);
      case Kind::Dot: {
        if (!flags_.u) return fail(PatternErrorKind::InvalidUtf8, n);
        UnicodeSet all(0, static_cast<UChar32>(kMaxScalar));
        drop_surrogates(all);
        if (!flags_.s) all.remove('\n');
        return Hir::class_of(ranges_of(all));
      }
      case Kind::Look: return look(n);
      case Kind::Perl:
      case Kind::Property:
      case Kind::Class: {
        auto set = class_set(index);
        if (!set) return std::unexpected(set.error());
        if (!flags_.u && !UnicodeSet(0, 0x7F).containsAll(*set)) return fail(PatternErrorKind::InvalidUtf8, n);
        if (set->isEmpty()) return fail(PatternErrorKind::ClassEmpty, n);
        return Hir::class_of(ranges_of(*set));
      }
      case Kind::Repeat: {
        const bool greedy = n.lazy == flags_.U;
        auto sub = hir(subs[0]);
        if (!sub) return sub;
        return Hir::repeat(n.rep, n.min, n.max, greedy, std::move(*sub));
      }
      case Kind::Group: {
        const Flags outside = flags_;
        flags_.apply(n.flags);
        auto sub = hir(subs[0]);
        flags_ = outside;
        if (!sub) return sub;
        return Hir::group(std::move(*sub), n.capturing);
      }
      case Kind::SetFlags: flags_.apply(n.flags); return Hir::empty();
      case Kind::Concat:
      case Kind::Alternation: {
        std::vector<Hir> items;
        items.reserve(subs.size());
        for (const Index s : subs) {
          auto item = hir(s);
          if (!item) return item;
          items.push_back(std::move(*item));
        }
        return n.kind == Kind::Concat ? Hir::concat(std::move(items)) : Hir::alternation(std::move(items));
      }
      case Kind::Empty:
      case Kind::Posix:
      case Kind::Range:
      case Kind::Union:
      case Kind::SetOp: break;  // the last four only inside a class
    }
    return Hir::empty();
  }

 private:
  static std::unexpected<PatternError> fail(PatternErrorKind kind, const Node& n) {
    return std::unexpected(PatternError{kind, n.span, std::nullopt});
  }

  std::expected<Hir, PatternError> literal(const Node& n) {
    // \xNN under (?-u) is a byte; above 0x7F it is no UTF-8.
    if (!flags_.u && n.c >= 0x80) return fail(n.short_hex ? PatternErrorKind::InvalidUtf8 : PatternErrorKind::UnicodeNotAllowed, n);
    if (flags_.i) {
      UnicodeSet s(static_cast<UChar32>(n.c), static_cast<UChar32>(n.c));
      apply_fold(s);
      if (s.size() > 1) return Hir::class_of(ranges_of(s));
    }
    return Hir::literal(n.c);
  }

  std::expected<Hir, PatternError> look(const Node& n) const {
    switch (n.symbol) {
      case '^': return Hir::look_of(flags_.m ? Look::StartLine : Look::StartText);
      case '$': return Hir::look_of(flags_.m ? Look::EndLine : Look::EndText);
      case 'A': return Hir::look_of(Look::StartText);
      case 'z': return Hir::look_of(Look::EndText);
      case 'b': return Hir::look_of(flags_.u ? Look::Word : Look::WordAscii);
      default:
        if (!flags_.u) return fail(PatternErrorKind::InvalidUtf8, n);
        return Hir::look_of(Look::NotWord);
    }
  }

  void apply_fold(UnicodeSet& s) const {
    if (!flags_.i) return;
    if (flags_.u) {
      fold(s);
    } else {
      fold_ascii(s);
    }
  }

  // Every class is folded first and negated after, so that what folds into it stays out of its
  // complement.
  void fold_then_negate(UnicodeSet& s, bool negated) const {
    apply_fold(s);
    if (negated) complement(s, flags_.u);
  }

  // The set of a class, or of an item inside one.
  std::expected<UnicodeSet, PatternError> class_set(Index index) {
    const Node& n = ast_[index];
    const auto subs = ast_.subs(n);
    switch (n.kind) {
      case Kind::Literal:
        if (!flags_.u && n.c >= 0x80 && !n.short_hex) return fail(PatternErrorKind::UnicodeNotAllowed, n);
        return UnicodeSet(static_cast<UChar32>(n.c), static_cast<UChar32>(n.c));
      case Kind::Range: {
        auto lo = class_set(subs[0]);
        if (!lo) return lo;
        auto hi = class_set(subs[1]);
        if (!hi) return hi;
        UnicodeSet s(static_cast<UChar32>(ast_[subs[0]].c), static_cast<UChar32>(ast_[subs[1]].c));
        drop_surrogates(s);
        return s;
      }
      case Kind::Perl: {
        UnicodeSet s = perl_class(n.symbol, flags_.u);
        fold_then_negate(s, n.negated);
        return s;
      }
      case Kind::Posix: {
        UnicodeSet s;
        for (auto [a, b] : posix_classes()[n.posix].ranges) s.add(static_cast<UChar32>(a), static_cast<UChar32>(b));
        fold_then_negate(s, n.negated);
        return s;
      }
      case Kind::Property: {
        if (!flags_.u) return fail(PatternErrorKind::UnicodeNotAllowed, n);
        const PropertyText& text = ast_.properties[n.property];
        auto s = property(text.name, text.has_value ? std::optional<std::string_view>(text.value) : std::nullopt);
        if (!s) return fail(s.error(), n);
        fold_then_negate(*s, n.negated != text.not_equal);
        // A property that holds nothing is refused wherever it stands, even inside a class that
        // other items fill; a bracketed class is refused only when it is the outermost.
        if (s->isEmpty()) return fail(PatternErrorKind::ClassEmpty, n);
        return std::move(*s);
      }
      case Kind::Class: {
        auto s = class_set(subs[0]);
        if (s) fold_then_negate(*s, n.negated);
        return s;
      }
      case Kind::Union: {
        UnicodeSet all;
        for (const Index item : subs) {
          auto s = class_set(item);
          if (!s) return s;
          all.addAll(*s);
        }
        return all;
      }
      case Kind::SetOp: {
        auto lhs = class_set(subs[0]);
        if (!lhs) return lhs;
        auto rhs = class_set(subs[1]);
        if (!rhs) return rhs;
        apply_fold(*lhs);
        apply_fold(*rhs);
        if (n.symbol == '&') lhs->retainAll(*rhs);
        if (n.symbol == '-') lhs->removeAll(*rhs);
        if (n.symbol == '~') lhs->complementAll(*rhs);
        return lhs;
      }
      default: return UnicodeSet();  // an empty union
    }
  }

  const Ast& ast_;
  Flags flags_;
};

}  // namespace

std::expected<Hir, PatternError> translate(const Ast& ast, Options options) { return Translator(ast, options).hir(ast.root); }

}  // namespace wexo::regex::ast
