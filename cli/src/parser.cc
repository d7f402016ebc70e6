#include "parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "help.h"

namespace wexo::cli::parser {
namespace {

using grammar::ArgSpec;
using grammar::CmdSpec;
using grammar::ValueKind;
using grammar::kCommaList;
using grammar::kGlobal;
using grammar::kLast;
using grammar::kRepeat;
using grammar::kRequired;
using help::Level;

std::string lossy(std::string_view s) { return unicode::lossy(s); }

bool contains(const std::vector<const ArgSpec*>& v, const ArgSpec* a) { return std::ranges::find(v, a) != v.end(); }

// ---- errors ---------------------------------------------------------------------------------

std::vector<std::string> did_you_mean(std::string_view v, const std::vector<std::string_view>& candidates) {
  std::vector<std::pair<double, std::string>> found;
  for (std::string_view c : candidates)
    if (double conf = jaro(v, c); conf > 0.7) found.emplace_back(conf, std::string(c));
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ", ";
    s += "'" + items[i] + "'";
  }
  return s;
}

ParseExit error_exit(std::string_view message, std::string_view usage) {
  std::string text = "error: ";
  text += message;
  text += "\n\nUsage: ";
  text += usage;
  text += "\n\nFor more information, try '--help'.\n";
  return {2, true, std::move(text)};
}

// ---- value parsers --------------------------------------------------------------------------

// Unsigned decimal as Rust's `u64::from_str` reads it: an optional '+', then digits only.
std::variant<std::uint64_t, std::string> parse_u64(std::string_view s) {
  if (s.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (ptr != digits.data() + digits.size() ||
      std::ranges::any_of(digits, [](char c) { return c < '0' || c > '9'; }))
    return std::string("invalid digit found in string");
  if (ec == std::errc::result_out_of_range) return std::string("number too large to fit in target type");
  return v;
}

// The power of ten of a decimal literal already checked to be digits, a point and an exponent:
// positive when the value is at least 1, not positive when below (zero when it is 0).
long long decimal_exponent(std::string_view body) {
  std::size_t e = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    bool neg = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exp = std::min(exp * 10 + (c - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return 0;
  // Digits before the point from the first significant one, or minus the zeros after the point.
  long long lead = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return exp + lead;
}

// Decimal floating point as Rust's `f32::from_str` reads it: sign, digits with an optional point
// and exponent, or inf, infinity and nan in any case.
std::optional<float> parse_f32(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto iequals = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
           });
  };
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses what does not fit a float (or only fits as a subnormal). Read it as a
    // double and narrow, which rounds to the largest float, infinity, a subnormal or zero.
    double d = 0;
    auto [dptr, dec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (dec == std::errc()) {
      // Halfway between the largest float and 2^128 rounds up, to infinity.
      constexpr double kRoundsToInfinity = 0x1.ffffffp127;
      if (d >= kRoundsToInfinity) {
        v = std::numeric_limits<float>::infinity();
      } else {
        v = static_cast<float>(std::min(d, static_cast<double>(std::numeric_limits<float>::max())));
      }
    } else {
      v = decimal_exponent(body) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    }
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// ---- the parser -----------------------------------------------------------------------------

class Parser {
 public:
  Parser(const CmdSpec& root, std::span<const std::string_view> args) : root_(root), args_(args) {}

  std::variant<Matches, ParseExit> run() {
    std::string bin(root_.name);
    if (!args_.empty() && !args_[0].empty()) {
      std::string_view p = args_[0];
      if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
      if (!p.empty()) bin = lossy(p);
    }
    pos_ = 1;
    Matches m;
    Level lv = help::make_level(root_, root_, bin, true);
    if (auto exit = parse_level(lv, m)) return std::move(*exit);
    return m;
  }

 private:
  bool is_long(std::string_view t) const { return t.size() > 2 && t.starts_with("--"); }
  bool is_short(std::string_view t) const { return t.size() > 1 && t[0] == '-' && t != "--" && !is_long(t); }

  // True when a global option was already given at this level or above.
  bool global_given(const ArgSpec& a) const {
    for (const Matches* m : chain_)
      for (const Matched& x : m->args)
        if (x.spec == &a && x.given) return true;
    return false;
  }

  Matched& slot(Matches& m, const ArgSpec& a) {
    for (Matched& x : m.args)
      if (x.spec == &a) return x;
    m.args.push_back(Matched{&a, {}, true});
    return m.args.back();
  }

  bool given_here(Matches& m, const ArgSpec& a) {
    return std::ranges::any_of(m.args, [&](const Matched& x) { return x.spec == &a && x.given; });
  }

  std::optional<ParseExit> duplicate_check(const Level& lv, Matches& m, const ArgSpec& a) {
    if (a.has(kRepeat)) return std::nullopt;
    if (given_here(m, a) || (a.has(kGlobal) && global_given(a)))
      return error_exit("the argument '" + help::display(a) + "' cannot be used multiple times", help::usage(lv));
    return std::nullopt;
  }

  std::optional<ParseExit> value_required(const Level& lv, const ArgSpec& a) {
    std::string msg = "a value is required for '" + help::display(a) + "' but none was supplied";
    if (!a.choices.empty()) msg += help::possible_values_line(a);
    return error_exit(msg, help::usage(lv));
  }

  // Parses one value of `a` and records it.
  std::optional<ParseExit> add_value(const Level& lv, Matches& m, const ArgSpec& a, std::string_view raw) {
    if (a.kind != ValueKind::Path && !unicode::is_valid_utf8(raw))
      return error_exit("invalid UTF-8 was detected in one or more arguments", help::usage(lv));
    auto invalid = [&](std::string_view why) {
      return error_exit("invalid value '" + std::string(raw) + "' for '" + help::display(a) + "': " + std::string(why),
                        help::usage(lv));
    };
    std::vector<Value> values;
    switch (a.kind) {
      case ValueKind::None:
        values.emplace_back(true);
        break;
      case ValueKind::Text:
        values.emplace_back(std::string(raw));
        break;
      case ValueKind::Path:
        if (raw.empty()) return value_required(lv, a);
        values.emplace_back(std::filesystem::path(std::string(raw)));
        break;
      case ValueKind::U64: {
        auto v = parse_u64(raw);
        if (auto* why = std::get_if<std::string>(&v)) return invalid(*why);
        std::uint64_t n = std::get<std::uint64_t>(v);
        if (n < a.min || n > a.max) {
          std::string bounds = std::to_string(a.min) + ".." +
                               (a.max == UINT64_MAX ? std::to_string(UINT64_MAX) : "=" + std::to_string(a.max));
          return invalid(std::to_string(n) + " is not in " + bounds);
        }
        values.emplace_back(n);
        break;
      }
      case ValueKind::F32: {
        if (raw.empty()) return invalid("cannot parse float from empty string");
        auto f = parse_f32(raw);
        if (!f) return invalid("invalid float literal");
        values.emplace_back(*f);
        break;
      }
      case ValueKind::Key: {
        auto k = keys::parse(raw);
        if (!k) return invalid(k.error().root_message());
        values.emplace_back(std::move(*k));
        break;
      }
      case ValueKind::Choice: {
        std::vector<std::string_view> names;
        for (const grammar::Choice& k : a.choices) names.push_back(k.name);
        std::string_view rest = raw;
        while (true) {
          std::size_t comma = a.has(kCommaList) ? rest.find(',') : std::string_view::npos;
          std::string_view item = rest.substr(0, comma);
          auto it = std::ranges::find(names, item);
          if (it == names.end()) {
            if (item.empty()) return value_required(lv, a);
            std::string msg = "invalid value '" + std::string(item) + "' for '" + help::display(a) + "'" +
                              help::possible_values_line(a);
            auto similar = did_you_mean(item, names);
            if (!similar.empty()) msg += "\n\n  tip: a similar value exists: '" + similar.back() + "'";
            return error_exit(msg, help::usage(lv));
          }
          values.emplace_back(grammar::ChoiceIndex{static_cast<std::size_t>(it - names.begin())});
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        break;
      }
    }
    Matched& x = slot(m, a);
    x.given = true;
    for (Value& v : values) x.values.push_back(std::move(v));
    return std::nullopt;
  }

  // An option this command does not have. A similar long name is suggested; where the word
  // could have been meant as a positional value, the way to pass it as one is shown.
  std::optional<ParseExit> unknown_argument(const Level& lv, std::string_view shown, bool trailing,
                                            std::vector<std::string> similar_flags = {}) {
    std::string text = lossy(shown);
    std::string msg = "unexpected argument '" + text + "' found";
    bool has_last = std::ranges::any_of(lv.args, [](const ArgSpec* a) { return a->has(kLast); });
    bool as_value = (similar_flags.empty() || has_last) && !trailing && lv.has_positionals();
    if (!similar_flags.empty() || as_value) msg += '\n';
    if (!similar_flags.empty()) msg += "\n  tip: a similar argument exists: '" + similar_flags.back() + "'";
    if (as_value) msg += "\n  tip: to pass '" + text + "' as a value, use '-- " + text + "'";
    return error_exit(msg, help::usage(lv));
  }

  std::optional<ParseExit> unknown_long(const Level& lv, std::string_view name, bool trailing) {
    std::vector<std::string_view> longs;
    for (const ArgSpec* a : lv.args) {
      if (!a->long_name.empty()) longs.push_back(a->long_name);
      if (!a->alias.empty()) longs.push_back(a->alias);
    }
    if (!lv.is_help_cmd) longs.push_back("help");
    if (lv.is_root) longs.push_back("version");
    std::vector<std::string> similar;
    for (std::string& s : did_you_mean(name, longs)) similar.push_back("--" + s);
    return unknown_argument(lv, "--" + std::string(name), trailing, std::move(similar));
  }

  // A word that no positional slot takes.
  std::optional<ParseExit> stray_word(const Level& lv, std::string_view word) {
    if (!lv.cmd->subs.empty()) {
      std::vector<std::string_view> names;
      for (const CmdSpec* s : lv.cmd->subs) names.push_back(s->name);
      names.push_back(help::kHelpCmd.name);
      auto similar = did_you_mean(word, names);
      // The word itself names a sub-verb that came too late (after a positional): no "did you mean".
      std::erase(similar, std::string(word));
      std::string msg = "unrecognized subcommand '" + lossy(word) + "'";
      if (!similar.empty()) {
        msg += similar.size() == 1 ? "\n\n  tip: a similar subcommand exists: "
                                   : "\n\n  tip: some similar subcommands exist: ";
        msg += quoted_list(similar);
        return error_exit(msg, help::usage(lv));
      }
      if (!lv.has_positionals()) return error_exit(msg, help::usage(lv));
    }
    return error_exit("unexpected argument '" + lossy(word) + "' found", help::usage(lv));
  }

  // A word after `--` that no positional takes. A family takes no values at all, so there the
  // `--` is what is wrong, however much the word looks like one of its sub-verbs.
  std::optional<ParseExit> stray_value(const Level& lv, std::string_view word) {
    if (lv.cmd->subs.empty() || lv.has_positionals()) return stray_word(lv, word);
    std::string msg = "unexpected argument '--' found";
    if (lv.cmd->find_sub(word) != nullptr || word == help::kHelpCmd.name)
      msg += "\n\n  tip: a subcommand cannot follow '--'; to run '" + lv.bin + " " + std::string(word) +
             "', leave the '--' out";
    return error_exit(msg, help::usage(lv));
  }

  ParseExit help_exit(const Level& lv, bool use_long) { return {0, false, help::page(lv, use_long)}; }

  // `help [COMMAND]...`: the long help of the named command.
  ParseExit help_command(const Level& from) {
    const CmdSpec* c = from.cmd;
    std::string bin = from.bin;
    bool is_root = from.is_root;
    while (pos_ < args_.size()) {
      std::string_view word = args_[pos_++];
      const CmdSpec* next = c->find_sub(word);
      if (next == nullptr && !c->subs.empty() && word == help::kHelpCmd.name) next = &help::kHelpCmd;
      if (next == nullptr) {
        Level lv = help::make_level(root_, *c, bin, is_root);
        return error_exit("unrecognized subcommand '" + lossy(word) + "'", help::usage(lv));
      }
      bin += " " + std::string(next->name);
      is_root = false;
      c = next;
    }
    return help_exit(help::make_level(root_, *c, bin, is_root, c == &help::kHelpCmd), true);
  }

  std::optional<ParseExit> set_flag(const Level& lv, Matches& m, const ArgSpec& a) {
    if (auto e = duplicate_check(lv, m, a)) return e;
    return add_value(lv, m, a, "");
  }

  std::optional<ParseExit> parse_level(Level& lv, Matches& m) {
    m.cmd = lv.cmd;
    m.bin = lv.bin;
    chain_.push_back(&m);
    const std::vector<const ArgSpec*> positionals = lv.positionals();
    const ArgSpec* last = nullptr;
    for (const ArgSpec* p : positionals)
      if (p->has(kLast)) last = p;
    const ArgSpec* pending = nullptr;
    bool trailing = false;
    bool after_positional = false;
    std::size_t next_positional = 0;
    bool has_sub = false;

    while (pos_ < args_.size()) {
      std::string_view tok = args_[pos_++];
      if (!trailing) {
        if (pending != nullptr) {
          // The next word is the value, even one that names a sub-verb (`-m ls status`); only a
          // word that reads as an option, `--` included, leaves the option without one.
          if (tok == "--") return value_required(lv, *pending);
          if (is_long(tok)) {
            std::string_view name = tok.substr(2, tok.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                          : tok.find('=') - 2);
            bool known = lv.by_long(name) != nullptr || name == "help" || (lv.is_root && name == "version");
            if (!known) return unknown_long(lv, name, trailing);
            return value_required(lv, *pending);
          }
          if (is_short(tok)) {
            char c = tok[1];
            bool known = lv.by_short(c) != nullptr || c == 'h' || (lv.is_root && c == 'V');
            if (!known) return unknown_argument(lv, short_shown(tok, 1), trailing);
            return value_required(lv, *pending);
          }
          if (auto e = duplicate_check(lv, m, *pending)) return e;
          if (auto e = add_value(lv, m, *pending, tok)) return e;
          pending = nullptr;
          continue;
        }
        if (!after_positional && !lv.cmd->subs.empty()) {
          if (tok == help::kHelpCmd.name) return help_command(lv);
          if (const CmdSpec* sub = lv.cmd->find_sub(tok)) {
            Level child = help::make_level(root_, *sub, lv.bin + " " + std::string(sub->name), false);
            m.sub = std::make_unique<Matches>();
            if (auto e = parse_level(child, *m.sub)) return e;
            has_sub = true;
            break;
          }
        }
        if (tok == "--") {
          trailing = true;
          continue;
        }
        // An option between PATH and a word does not make that word a verb again: `wexo ./docs
        // --json ls` is refused like `wexo ./docs ls`, since a verb would leave PATH unused.
        if (is_long(tok)) {
          std::string_view body = tok.substr(2);
          std::size_t eq = body.find('=');
          std::string_view name = body.substr(0, eq);
          bool is_help = name == "help" && !lv.is_help_cmd;
          bool is_version = name == "version" && lv.is_root;
          const ArgSpec* a = is_help ? &help::kHelpFlag : is_version ? &help::kVersionFlag : lv.by_long(name);
          if (a == nullptr) return unknown_long(lv, name, trailing);
          // A flag given a value is refused, --help and --version included.
          if (a->kind == ValueKind::None && eq != std::string_view::npos)
            return error_exit("unexpected value '" + lossy(body.substr(eq + 1)) + "' for '" + help::display(*a) +
                                  "' found; no more were expected",
                              help::usage(lv));
          if (is_help) return help_exit(lv, true);
          if (is_version) return ParseExit{0, false, version_text()};
          if (a->kind == ValueKind::None) {
            if (auto e = set_flag(lv, m, *a)) return e;
          } else if (eq != std::string_view::npos) {
            if (auto e = duplicate_check(lv, m, *a)) return e;
            if (auto e = add_value(lv, m, *a, body.substr(eq + 1))) return e;
          } else {
            pending = a;
          }
          continue;
        }
        if (is_short(tok)) {
          for (std::size_t i = 1; i < tok.size(); ++i) {
            char c = tok[i];
            if (c == 'h' && !lv.is_help_cmd) return help_exit(lv, false);
            if (c == 'V' && lv.is_root) return ParseExit{0, false, version_text()};
            const ArgSpec* a = lv.by_short(c);
            if (a == nullptr) return unknown_argument(lv, short_shown(tok, i), trailing);
            if (a->kind == ValueKind::None) {
              if (auto e = set_flag(lv, m, *a)) return e;
              continue;
            }
            std::string_view rest = tok.substr(i + 1);
            if (rest.empty()) {
              pending = a;
            } else {
              if (rest.front() == '=') rest.remove_prefix(1);
              if (auto e = duplicate_check(lv, m, *a)) return e;
              if (auto e = add_value(lv, m, *a, rest)) return e;
            }
            break;
          }
          continue;
        }
      }
      // A positional word.
      const ArgSpec* target = nullptr;
      if (trailing && last != nullptr) {
        target = last;
      } else if (next_positional < positionals.size()) {
        target = positionals[next_positional];
        if (target->has(kLast) && !trailing) return unknown_argument(lv, tok, true);
      }
      if (target == nullptr) return trailing ? stray_value(lv, tok) : stray_word(lv, tok);
      if (auto e = add_value(lv, m, *target, tok)) return e;
      if (!target->has(kRepeat)) ++next_positional;
      after_positional = true;
    }
    if (pending != nullptr) return value_required(lv, *pending);
    if (auto e = validate(lv, m, has_sub)) return e;
    fill_defaults(lv, m);
    chain_.pop_back();
    return std::nullopt;
  }

  static std::string short_shown(std::string_view tok, std::size_t i) {
    // The whole character, when the byte at `i` starts a multi-byte one.
    std::size_t len = unicode::decode_one(tok.substr(i)).length;
    return "-" + std::string(tok.substr(i, len));
  }

  std::string version_text() const { return std::string(root_.name) + " " + std::string(root_.version) + "\n"; }

  // Absent flags read as false, absent options with a default as that default (parsed by the
  // option's own value parser, so it reaches the extraction as a typed value).
  void fill_defaults(const Level& lv, Matches& m) {
    for (const ArgSpec& a : m.cmd->args) {
      if (std::ranges::any_of(m.args, [&](const Matched& x) { return x.spec == &a; })) continue;
      if (a.kind == ValueKind::None) {
        m.args.push_back(Matched{&a, {Value(false)}, false});
        continue;
      }
      if (a.default_text.empty()) continue;
      std::string_view rest = a.default_text;  // several default values are separated by spaces
      while (!rest.empty()) {
        std::size_t sp = rest.find(' ');
        (void)add_value(lv, m, a, rest.substr(0, sp));  // the grammar's own defaults always parse
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
      slot(m, a).given = false;
    }
  }

  std::optional<ParseExit> validate(const Level& lv, Matches& m, bool has_sub) {
    std::vector<const ArgSpec*> given;
    for (const Matched& x : m.args)
      if (x.given) given.push_back(x.spec);

    if (!has_sub && lv.cmd->sub_required) {
      if (given.empty()) return ParseExit{2, true, help::page(lv, false)};
      std::string msg = "'" + lv.bin + "' requires a subcommand but one was not provided\n  [subcommands: ";
      for (const CmdSpec* s : lv.cmd->subs) msg += std::string(s->name) + ", ";
      msg += std::string(help::kHelpCmd.name) + "]";
      return error_exit(msg, help::usage(lv));
    }

    auto conflicts = [&](const ArgSpec& a, const ArgSpec& b) {
      auto names = [](const ArgSpec& x, const ArgSpec& y) { return std::ranges::find(x.conflicts, y.key) != x.conflicts.end(); };
      return names(a, b) || names(b, a) || (!a.group.empty() && a.group == b.group);
    };
    for (const ArgSpec* a : given) {
      std::vector<const ArgSpec*> against;
      for (const ArgSpec* b : given)
        if (b != a && conflicts(*a, *b)) against.push_back(b);
      if (against.empty()) continue;
      std::string msg = "the argument '" + help::display(*a) + "' cannot be used with";
      if (against.size() == 1) {
        msg += " '" + help::display(*against.front()) + "'";
      } else {
        msg += ":";
        for (const ArgSpec* b : against) msg += "\n  " + help::display(*b);
      }
      std::vector<const ArgSpec*> used;
      for (const ArgSpec* g : given)
        if (!contains(against, g)) used.push_back(g);
      return error_exit(msg, help::usage_with(lv, used));
    }

    std::vector<const ArgSpec*> missing;
    bool group_missing = false;
    for (const ArgSpec* a : lv.args)
      if (a->has(kRequired) && !contains(given, a)) missing.push_back(a);
    if (!lv.cmd->required_group.empty())
      group_missing = std::ranges::none_of(given, [&](const ArgSpec* a) { return help::in_required_group(lv, *a); });
    for (const ArgSpec* a : given)
      if (a->needs != nullptr)
        for (const ArgSpec* b : lv.args)
          if (b->key == a->needs && !contains(given, b) && !contains(missing, b)) missing.push_back(b);
    if (missing.empty() && !group_missing) return std::nullopt;

    std::string msg = "the following required arguments were not provided:";
    for (const ArgSpec* a : missing)
      if (!a->positional()) msg += "\n  " + help::display(*a, true);
    if (group_missing) msg += "\n  " + help::format_group(lv);
    for (const ArgSpec* a : missing)
      if (a->positional()) msg += "\n  " + help::display(*a, true);
    std::vector<const ArgSpec*> used = given;
    for (const ArgSpec* a : missing) used.push_back(a);
    return error_exit(msg, help::usage_with(lv, used));
  }

  const CmdSpec& root_;
  std::span<const std::string_view> args_;
  std::size_t pos_ = 1;
  std::vector<Matches*> chain_;
};

}  // namespace

std::variant<Matches, ParseExit> parse(const CmdSpec& root, std::span<const std::string_view> args) {
  return Parser(root, args).run();
}

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions) / m) / 3.0;
}

}  // namespace wexo::cli::parser
