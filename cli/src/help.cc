/*
 * Renders usage lines and help pages from the command tables as strings; nothing here prints.
 * make_level gathers the arguments that apply to a command into a Level, which the usage and page
 * functions then read. usage describes a command in general, while usage_with names the arguments
 * an error is about. page joins the about text, the usage line and the sections, then strips
 * trailing blanks in a last pass, so the helpers before it may leave some. Levels and lists hold
 * pointers into the tables, which must outlive them.
 */
#include "help.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace wexo::cli::help {

using grammar::ArgSpec;
using grammar::CmdSpec;
using grammar::kLast;
using grammar::kRepeat;
using grammar::kRequired;
using grammar::ValueKind;

namespace {

constexpr std::size_t kNextLineIndent = 10;  // where a long help's argument text starts

// Takes the place of kHelpFlag on the short page of a command that also has a long one;
// kHelpFlagSummary does so on the long page.
constexpr ArgSpec kHelpFlagMore{.long_name = "help", .short_name = 'h', .help = "Print help (see more with '--help')"};
constexpr ArgSpec kHelpFlagSummary{
    .long_name = "help", .short_name = 'h', .help = "Print help (see a summary with '-h')"};
// With neither a long nor a short name this counts as a positional, so it is shown as
// "[COMMAND]...".
constexpr std::array<ArgSpec, 1> kHelpCmdArgs{{{.value_name = "COMMAND",
                                                .kind = ValueKind::Text,
                                                .flags = kRepeat,
                                                .help = "Print help for the subcommand(s)"}}};

// Columns on screen, not bytes: padding computed from byte counts would misalign text outside
// ASCII.
std::size_t width(std::string_view s) { return unicode::display_width(s); }

// A command whose --help says more than its -h: a long about, or choices with their own help.
bool long_help_exists(const CmdSpec& c) {
  // Only the command's own arguments count. A root global whose choices have help does not give
  // every sub-verb a long page.
  return !c.long_about.empty() || c.long_about_tail != nullptr || std::ranges::any_of(c.args, [](const ArgSpec& a) {
           return std::ranges::any_of(a.choices, [](const grammar::Choice& k) { return !k.help.empty(); });
         });
}

// "[possible values: a, b, c]"
std::string possible_values(const ArgSpec& a) {
  std::string s = "[possible values: ";
  bool first = true;
  for (const grammar::Choice& k : a.choices) {
    if (!first) s += ", ";
    first = false;
    s += k.name;
  }
  return s + "]";
}

}  // namespace

// ---- the command as shown -------------------------------------------------------------------

constexpr ArgSpec kHelpFlag{.long_name = "help", .short_name = 'h', .help = "Print help"};
// These constants stay outside the unnamed namespace, and help.h must come first: its extern
// declarations give them external linkage, which a constexpr object would otherwise lack.
constexpr ArgSpec kVersionFlag{.long_name = "version", .short_name = 'V', .help = "Print version"};
// The `help` verb every command with sub-verbs gets, listed after them.
constexpr CmdSpec kHelpCmd{.name = "help",
                           .about = "Print this message or the help of the given subcommand(s)",
                           .args = kHelpCmdArgs};

bool Level::has_positionals() const {
  return std::ranges::any_of(args, [](const ArgSpec* a) { return a->positional(); });
}

// Keeps the order of args, which is the order in which usage lines and the Arguments section show
// the words.
std::vector<const ArgSpec*> Level::positionals() const {
  std::vector<const ArgSpec*> out;
  for (const ArgSpec* a : args)
    if (a->positional()) out.push_back(a);
  return out;
}

const ArgSpec* Level::by_long(std::string_view name) const {
  // The first match wins, so a command's own option hides a global of the same name, since
  // make_level adds globals last. The test for an empty long name keeps positionals from matching
  // an empty name.
  for (const ArgSpec* a : args)
    if (!a->long_name.empty() && (a->long_name == name || (!a->alias.empty() && a->alias == name))) return a;
  return nullptr;
}

const ArgSpec* Level::by_short(char c) const {
  for (const ArgSpec* a : args)
    if (a->short_name != 0 && a->short_name == c) return a;
  return nullptr;
}

// The Level keeps the address of cmd and of each spec, so both tables must outlive it. The root
// already has the globals among its own arguments and would list them twice if they were added
// again; the help verb gets none.
Level make_level(const CmdSpec& root, const CmdSpec& cmd, std::string bin, bool is_root, bool is_help_cmd) {
  Level lv{&cmd, std::move(bin), is_root, is_help_cmd, {}};
  for (const ArgSpec& a : cmd.args) lv.args.push_back(&a);
  // Globals stay available even beside an own argument of the same name (the MACHINE of
  // `machine disconnect`): the two are different specs.
  if (!is_root && !is_help_cmd)
    for (const ArgSpec& g : root.args)
      if (g.has(grammar::kGlobal)) lv.args.push_back(&g);
  return lv;
}

// ---- how arguments are shown ----------------------------------------------------------------

namespace {

// The `required` choice changes only positionals, "<X>" against "[X]". An option's value is in
// angle brackets either way, because it must follow once the option is given, and a flag has no
// suffix.
std::string value_suffix(const ArgSpec& a, bool required) {
  if (a.positional()) {
    std::string s = required ? "<" : "[";
    s += a.value_name;
    s += required ? ">" : "]";
    if (a.has(kRepeat)) s += "...";
    return s;
  }
  if (a.kind == ValueKind::None) return "";
  return " <" + std::string(a.value_name) + ">";
}

}  // namespace

std::string display(const ArgSpec& a, std::optional<bool> required) {
  // Without an explicit choice the spec's own kRequired flag decides; usage lines pass true for
  // arguments they show as given.
  bool req = required.value_or(a.has(kRequired));
  if (!a.long_name.empty()) return "--" + std::string(a.long_name) + value_suffix(a, req);
  if (a.short_name != 0) return std::string("-") + a.short_name + value_suffix(a, req);
  return value_suffix(a, req);
}

namespace {

std::vector<const ArgSpec*> group_members(const Level& lv) {
  std::vector<const ArgSpec*> out;
  // Arguments outside a group have an empty group name, so without this return they would all
  // match a command that has no required group.
  if (lv.cmd->required_group.empty()) return out;
  for (const ArgSpec* a : lv.args)
    if (a->group == lv.cmd->required_group) out.push_back(a);
  return out;
}

}  // namespace

// Members are shown as required, since the brackets around the group already express the choice. A
// command without a group would yield "<>", so callers test required_group first.
std::string format_group(const Level& lv) {
  std::string s = "<";
  bool first = true;
  for (const ArgSpec* a : group_members(lv)) {
    if (!first) s += '|';
    first = false;
    s += display(*a, true);
  }
  return s + ">";
}

bool in_required_group(const Level& lv, const ArgSpec& a) {
  return !lv.cmd->required_group.empty() && a.group == lv.cmd->required_group;
}

namespace {

// The tag stands for options the usage line does not spell out. make_level leaves -h and -V out of
// args, so those alone do not bring it up.
bool needs_options_tag(const Level& lv) {
  return std::ranges::any_of(lv.args, [&](const ArgSpec* a) {
    return !a->positional() && !a->has(kRequired) && !in_required_group(lv, *a);
  });
}

// Compares addresses, so two specs with the same name remain distinct.
bool contains(const std::vector<const ArgSpec*>& v, const ArgSpec* a) { return std::ranges::find(v, a) != v.end(); }

void append_positionals(std::string& s, const Level& lv, const std::vector<const ArgSpec*>& present) {
  for (const ArgSpec* p : lv.positionals()) {
    s += ' ';
    bool shown_required = p->has(kRequired) || contains(present, p);
    if (p->has(kLast)) {
      // For a kLast argument the outer brackets already mark the whole part as optional, so the
      // word inside is shown as required: "[-- <X>]", not "[-- [X]]".
      s += shown_required ? "-- " + display(*p, true) : "[-- " + display(*p, true) + "]";
    } else {
      s += display(*p, shown_required);
    }
  }
}

}  // namespace

std::string usage(const Level& lv) {
  std::string s = lv.bin;
  if (needs_options_tag(lv)) s += " [OPTIONS]";
  // Required options are spelled out; members of the required group are left to format_group,
  // which would otherwise repeat them.
  for (const ArgSpec* a : lv.args)
    if (!a->positional() && a->has(kRequired) && !in_required_group(lv, *a)) s += " " + display(*a, true);
  if (!lv.cmd->required_group.empty()) s += " " + format_group(lv);
  append_positionals(s, lv, {});
  if (!lv.cmd->subs.empty()) s += lv.cmd->sub_required ? " <COMMAND>" : " [COMMAND]";
  return s;
}

// Collects what must appear in three steps: required arguments, those that the used ones need,
// then the used ones themselves. Each later step skips what is already there, so nothing is
// repeated. There is no [OPTIONS] tag, and a sub-verb is shown only when it is required.
std::string usage_with(const Level& lv, const std::vector<const ArgSpec*>& used) {
  std::vector<const ArgSpec*> present;
  for (const ArgSpec* a : lv.args)
    if (a->has(kRequired)) present.push_back(a);
  for (const ArgSpec* a : used) {
    // `needs` holds a member key, not a spec address, so the spec is looked up by key at this
    // level. Only direct needs are followed, not the needs of the arguments added here.
    if (a->needs != nullptr)
      for (const ArgSpec* b : lv.args)
        if (b->key == a->needs && !contains(present, b)) present.push_back(b);
  }
  for (const ArgSpec* a : used)
    if (!contains(present, a)) present.push_back(a);
  std::string s = lv.bin;
  for (const ArgSpec* a : present)
    if (!a->positional() && !in_required_group(lv, *a)) s += " " + display(*a, true);
  if (!lv.cmd->required_group.empty()) s += " " + format_group(lv);
  // Positionals in `present` are shown as "<X>" even when the grammar makes them optional.
  append_positionals(s, lv, present);
  if (lv.cmd->sub_required) s += " <COMMAND>";
  return s;
}

std::string possible_values_line(const ArgSpec& a) { return "\n  " + possible_values(a); }

// ---- help pages ----------------------------------------------------------------------------

namespace {

std::string spec_values(const ArgSpec& a, bool use_long) {
  std::vector<std::string> vals;
  if (!a.default_text.empty()) vals.push_back("[default: " + std::string(a.default_text) + "]");
  if (!a.alias.empty()) vals.push_back("[aliases: --" + std::string(a.alias) + "]");
  // The long layout lists the choices one per line in arg_entries, so the bracketed form would
  // repeat them.
  if (!a.choices.empty() && !use_long) vals.push_back(possible_values(a));
  std::string out;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    if (i > 0) out += use_long ? "\n" : " ";
    out += vals[i];
  }
  return out;
}

// Indents only the lines after the first, whose indent the caller has written. Empty lines receive
// blanks too, which page strips later.
std::string indent_lines(std::string_view text, std::size_t spaces) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(spaces, ' ');
  }
  return out;
}

std::string arg_entries(const std::vector<const ArgSpec*>& list, bool use_long) {
  std::size_t longest = 2;
  // Measured with the same display call as the padding below, so the subtraction there cannot go
  // below zero.
  for (const ArgSpec* a : list) longest = std::max(longest, width(display(*a)));
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ArgSpec& a = *list[i];
    if (i > 0) out += use_long ? "\n\n" : "\n";
    out += "  ";
    if (a.short_name != 0) {
      out += '-';
      out += a.short_name;
    } else if (!a.long_name.empty()) {
      // Four blanks stand in for "-x, ", so that long names line up whether or not they have a
      // short one.
      out += "    ";
    }
    if (!a.long_name.empty()) {
      if (a.short_name != 0) out += ", ";
      out += "--";
      out += a.long_name;
    }
    out += value_suffix(a, a.has(kRequired));
    std::string text(a.help);
    std::string spec = spec_values(a, use_long);
    if (!spec.empty()) {
      if (!text.empty()) text += use_long ? "\n\n" : " ";
      text += spec;
    }
    if (use_long) {
      out += '\n';
      out.append(kNextLineIndent, ' ');
      out += indent_lines(text, kNextLineIndent);
      if (!a.choices.empty()) {
        std::size_t widest = 0;
        for (const grammar::Choice& k : a.choices) widest = std::max(widest, width(k.name));
        // With no text before it, the heading goes on the line that is already indented; otherwise
        // it needs a blank line and an indent of its own.
        if (!text.empty()) {
          out += "\n\n";
          out.append(kNextLineIndent, ' ');
        }
        out += "Possible values:";
        for (const grammar::Choice& k : a.choices) {
          out += '\n';
          out.append(kNextLineIndent, ' ');
          out += "- ";
          out += k.name;
          if (!k.help.empty()) {
            out += ": ";
            // The padding follows the colon, so the help texts align: with names of 4 and 7
            // columns, the shorter one gets 3 extra blanks.
            out.append(widest - width(k.name), ' ');
            out += k.help;
          }
        }
      }
    } else {
      std::size_t w = width(display(a));
      // An option with only a short name lacks the four columns in front of a long name, hence 6
      // instead of 2. With "--json" (6 wide) and "-q" (2 wide), the pads are 2 and 10, and both
      // texts start after 14 columns.
      std::size_t pad = longest + (a.positional() || !a.long_name.empty() ? 2 : 6) - w;
      out.append(pad, ' ');
      out += text;
    }
  }
  return out;
}

std::string sub_entries(const CmdSpec& c) {
  std::vector<const CmdSpec*> subs(c.subs.begin(), c.subs.end());
  subs.push_back(&kHelpCmd);
  std::size_t longest = 2;
  for (const CmdSpec* s : subs) longest = std::max(longest, width(s->name));
  std::string out;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (i > 0) out += '\n';
    out += "  ";
    out += subs[i]->name;
    // Leaves two blanks after the longest name: beside a name of 10 columns, "help" gets 10 + 2 -
    // 4 = 8.
    out.append(longest + 2 - width(subs[i]->name), ' ');
    out += subs[i]->about;
  }
  return out;
}

}  // namespace

std::string page(const Level& lv, bool want_long) {
  const CmdSpec& c = *lv.cmd;
  // When the command has nothing more to say, --help falls back to the short layout.
  bool use_long = want_long && long_help_exists(c);
  std::string out;
  std::string about = use_long ? grammar::long_about(c) : std::string(c.about);
  if (!about.empty()) out += about + "\n";
  out += "\nUsage: " + usage(lv) + "\n\n";

  // Collected first and joined afterwards, so an absent section leaves no stray blank line.
  std::vector<std::string> sections;
  if (!c.subs.empty()) sections.push_back("Commands:\n" + sub_entries(c));
  std::vector<const ArgSpec*> pos = lv.positionals();
  if (!pos.empty()) sections.push_back("Arguments:\n" + arg_entries(pos, use_long));
  std::vector<const ArgSpec*> opts;
  for (const ArgSpec* a : lv.args)
    if (!a->positional()) opts.push_back(a);
  if (!lv.is_help_cmd) {
    // The flag's own text tells the reader whether another page exists, and so must follow the
    // same test as use_long.
    opts.push_back(!long_help_exists(c) ? &kHelpFlag : use_long ? &kHelpFlagSummary : &kHelpFlagMore);
    if (lv.is_root) opts.push_back(&kVersionFlag);
  }
  if (!opts.empty()) sections.push_back("Options:\n" + arg_entries(opts, use_long));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += sections[i];
  }
  // Without an about text the page starts with the line feed that precedes "Usage:"; this drops a
  // blank first line.
  if (auto nl = out.find('\n'); nl != std::string::npos && out.find_first_not_of(" \t") >= nl) out.erase(0, nl + 1);
  // No line ends in blanks (an argument without help text would leave some).
  std::string text;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    // A view into `out`, which must not change while the loop runs.
    std::string_view line(out.data() + start, (nl == std::string::npos ? out.size() : nl) - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    text += line;
    if (nl == std::string::npos) break;
    text += '\n';
    start = nl + 1;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The line feeds at the end were all removed above, so the page ends in exactly one.
  return text + "\n";
}


}  // namespace wexo::cli::help
