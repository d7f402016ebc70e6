/*
 * Turns the argument words into a `Matches` tree, or into a `ParseExit` carrying help, version or
 * error text. `Parser::run` starts `parse_level` for the root command, which calls itself for a
 * sub-verb; all levels advance the one index `pos_`, so the words are read once, left to right.
 * When the words have run out, each level, innermost first, is checked by `validate` and then
 * completed by `fill_defaults`. Options are compared by the address of their `ArgSpec`, and the
 * result points to the grammar's specs, so the grammar must outlive it.
 */
#include "parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "help.h"
#include "usage_errors.h"
#include "values.h"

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

// ---- the parser -----------------------------------------------------------------------------

class Parser {
 public:
  Parser(const CmdSpec& root, std::span<const std::string_view> args) : root_(root), args_(args) {}

  std::variant<Matches, ParseExit> run() {
    // The program name shown in help and errors is the last component of the first word:
    // "/usr/bin/wexo" gives "wexo". The grammar's name stands in when that word is missing, empty
    // or ends in "/".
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
  // A lone "-" is neither short nor long and is read as an ordinary word, while "-5" counts as a
  // short option.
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

  // Must run before `add_value`, which marks the option as given: the other way round, the first
  // use would be refused as a second one.
  std::optional<ParseExit> duplicate_check(const Level& lv, Matches& m, const ArgSpec& a) {
    if (a.has(kRepeat)) return std::nullopt;
    if (given_here(m, a) || (a.has(kGlobal) && global_given(a)))
      return error_exit("the argument '" + help::display(a) + "' cannot be used multiple times", help::usage(lv));
    return std::nullopt;
  }

  // Parses one value of `a` and records it.
  std::optional<ParseExit> add_value(const Level& lv, Matches& m, const ArgSpec& a, std::string_view raw) {
    // A refused value returns before `slot` is called, so it leaves no entry behind. One text can
    // yield several values, and a repeated option adds its own after the earlier ones.
    auto parsed = parse_value(lv, a, raw);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    Matched& x = slot(m, a);
    x.given = true;
    for (Value& v : std::get<std::vector<Value>>(parsed)) x.values.push_back(std::move(v));
    return std::nullopt;
  }

  ParseExit help_exit(const Level& lv, bool use_long) { return {0, false, help::page(lv, use_long)}; }

  // `help [COMMAND]...`: the long help of the named command.
  ParseExit help_command(const Level& from) {
    const CmdSpec* c = from.cmd;
    std::string bin = from.bin;
    bool is_root = from.is_root;
    // Reads all remaining words as command names, those that look like options too. `help a b`
    // walks from the current command to `a`, then to `b`; an unknown word gets the usage of the
    // command reached so far.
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

  // Reads words until they run out or a sub-verb has taken the rest. The order of the tests
  // matters: a waiting option claims the next word first, then sub-verbs are tried, then "--",
  // long and short options, and what is left is positional.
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
            // For "--size=3" the "=" is at index 6, so 4 characters from offset 2 are taken:
            // "size".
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
            // The child reads the rest of the words, so this loop ends after it. Options that
            // follow the sub-verb are recorded in the child's `Matches`, and an error there is
            // returned before this level is validated.
            if (auto e = parse_level(child, *m.sub)) return e;
            has_sub = true;
            break;
          }
        }
        // From the next word on, the whole option and sub-verb branch is skipped, so a later "-x"
        // or a second "--" is a value.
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
          // Help and version end the parse on the spot: `validate` has not run, so they work with
          // required arguments absent, though an error in an earlier word comes first.
          if (is_help) return help_exit(lv, true);
          if (is_version) return ParseExit{0, false, version_text()};
          if (a->kind == ValueKind::None) {
            if (auto e = set_flag(lv, m, *a)) return e;
          } else if (eq != std::string_view::npos) {
            // An empty value differs from none: "--opt=" passes "" to the value parser at once,
            // while "--opt" waits for the next word.
            if (auto e = duplicate_check(lv, m, *a)) return e;
            if (auto e = add_value(lv, m, *a, body.substr(eq + 1))) return e;
          } else {
            pending = a;
          }
          continue;
        }
        if (is_short(tok)) {
          // Letters are read one by one until one takes a value, which uses up the rest of the
          // word. If `a` is a flag and `n` takes a value, "-an5" and "-an=5" both give `n` the
          // value "5", while "-an" leaves it waiting for the next word.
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
      // After "--" each word goes to the `kLast` positional when there is one; otherwise the words
      // go on filling the positionals in order, as before it.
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

  // `i` is the index of the byte that matched no option: for "-xé" with `i` = 2 the result is
  // "-é", not a broken half of the character.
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
      // `add_value` marked the option as given; this is undone so that a default does not count as
      // typed by the user.
      slot(m, a).given = false;
    }
  }

  std::optional<ParseExit> validate(const Level& lv, Matches& m, bool has_sub) {
    std::vector<const ArgSpec*> given;
    for (const Matched& x : m.args)
      if (x.given) given.push_back(x.spec);

    if (!has_sub && lv.cmd->sub_required) {
      // A bare command that needs a sub-verb answers with its short help page; once anything was
      // given, an error lists the sub-verbs instead.
      if (given.empty()) return ParseExit{2, true, help::page(lv, false)};
      std::string msg = "'" + lv.bin + "' requires a subcommand but one was not provided\n  [subcommands: ";
      for (const CmdSpec* s : lv.cmd->subs) msg += std::string(s->name) + ", ";
      msg += std::string(help::kHelpCmd.name) + "]";
      return error_exit(msg, help::usage(lv));
    }

    // One side naming the other is enough, whichever declares it, and two options of the same
    // non-empty group exclude each other without being named.
    auto conflicts = [&](const ArgSpec& a, const ArgSpec& b) {
      auto names = [](const ArgSpec& x, const ArgSpec& y) { return std::ranges::find(x.conflicts, y.key) != x.conflicts.end(); };
      return names(a, b) || names(b, a) || (!a.group.empty() && a.group == b.group);
    };
    // Stops at the first given argument that clashes. With A, B and C given and only A and B in
    // conflict, the message names A with B, and the usage is built from A and C.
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
    // An option can demand another by its key. `missing` is searched too, so that an argument
    // which is itself required, or needed by two others, is listed once.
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
  // The `Matches` of the level being parsed and of those around it, outermost first, for
  // `global_given` to search. The pointers stay good because a sub-level's `Matches` is on the
  // heap before its level starts.
  std::vector<Matches*> chain_;
};

}  // namespace

std::variant<Matches, ParseExit> parse(const CmdSpec& root, std::span<const std::string_view> args) {
  return Parser(root, args).run();
}

}  // namespace wexo::cli::parser
