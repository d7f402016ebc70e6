// The content search's pattern language against ripgrep, which runs the engine whose language it
// is: which lines of a text give a hit and which patterns are refused (and with what description),
// for a table of chosen cases and for a few thousand generated patterns over a corpus of mixed
// scripts. ripgrep differs from the engine in a few ways of its own; each is named where it is
// allowed for.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/child.h"
#include "host/content_search/search.h"
#include "regex/hir.h"
#include "regex/size.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using namespace testing;
namespace cs = content_search;

// Mixed scripts, combining marks, joiners, other scripts' digits, title-case letters, case
// folding's odd members, emoji, and the ASCII neighbours of all of them.
const char* const kCorpus[] = {
    "cafe café cafe\u0301 naïve Größe STRASSE straße \u1E9E",
    "\u01C5emal \u01C8ubljana \u01CB title case \u01C4 \u01C6 \u01F2",
    "Ελληνικά σοφός ΣΟΦΟΣ ς Σ σ",
    "русский ЁЖИК ёжик",
    "日本語のテキスト 東京 カタカナ",
    "digits 0123 ٠١٢٣ ४५६ ௧௨ １２３ ²³ ½ Ⅻ",
    "emoji 👍 👨\u200D👩\u200D👧 ❤\uFE0F 1\uFE0F\u20E3 🇫🇷",
    "joiners a\u200Db a\u200Cb क्\u200Dष",
    "combining e\u0301 a\u0308 o\u0302x \u0301start",
    "kelvin K k \u212A \u017F s S \uFB01",
    "under_score foo_bar __init__ x_1",
    "mixed abc123 ١٢٣abc x²y",
    "tabs\tand  spaces\u00A0nbsp\u2003em\u3000ideographic",
    "punct a-b a.b (a) [b] {c} a|b a*b a+b a?b a^b a$b #hash ~tilde &amp; \\back",
    "wordé éword éé ée eé",
    "aé é a é",
    "Δ δ ΔδΔ",
    "ŉ ǰ ΐ ﬀ ﬃ ⓐⓑ Ⓐ",
    "𝔘𝔫𝔦𝔠𝔬𝔡𝔢 𝟘𝟙",
    "עברית ש ภาษาไทย हिन्दी",
    "",
    "   leading spaces",
    "x",
    "ab",
    "foo food foo_bar barfoo",
    "éx é éxé",
    "café\u0301 cafe\u200D",
    "AbC aBc ABC abc",
    "a1 b2 c3 ١a",
};

std::string corpus_text() {
  std::string t;
  for (const char* line : kCorpus) t += std::string(line) + "\n";
  return t;
}

struct Outcome {
  bool refused = false;
  std::string error;  // the reason line ("error: ..."), when refused
  std::string message;
  std::set<std::uint32_t> lines;
  bool operator==(const Outcome&) const = default;
};

std::string reason_of(const std::string& message) {
  const std::size_t at = message.rfind("error: ");
  if (at == std::string::npos) return message;
  const std::size_t end = message.find('\n', at);
  return message.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

ContentQuery query(const std::string& pattern, bool ignore_case, bool whole_word) {
  return {pattern, !ignore_case, whole_word, true, false};
}

Outcome ours(const std::string& text, const ContentQuery& q) {
  Outcome o;
  auto re = cs::compile(q);
  if (!re) {
    o.refused = true;
    o.message = re.error().root_message();
    o.error = reason_of(o.message);
    return o;
  }
  ContentResults r;
  cs::search_text(*re, text, "p", 1'000'000, 1'000'000, r);
  for (const auto& h : r.hits) o.lines.insert(h.line);
  return o;
}

// The lines where ripgrep finds a non-empty match (an empty match gives the search no hit), with
// the engine's whole-word template written out: ripgrep's own -w means something else.
Outcome ripgrep_once(const std::string& file, const ContentQuery& q, const std::vector<std::string>& extra) {
  proc::Command cmd("rg");
  cmd.arg("--no-config").arg("-o").arg("-n").arg("--no-filename").arg("--color=never");
  for (const auto& e : extra) cmd.arg(e);
  if (!q.case_sensitive) cmd.arg("-i");
  cmd.arg("-e").arg(q.whole_word ? "\\b(?:" + q.pattern + ")\\b" : q.pattern).arg(file);
  cmd.out = proc::Stdio::piped();
  cmd.err = proc::Stdio::piped();
  auto out = proc::output_within(cmd, hang_guard(std::chrono::seconds(60)), std::size_t{256} << 20);
  Outcome o;
  if (!out) {
    o.refused = true;
    o.error = "rg did not run: " + out.error().to_string();
    return o;
  }
  const std::string err(out->stderr_bytes.begin(), out->stderr_bytes.end());
  if (out->status.code() == 2) {
    o.refused = true;
    o.message = err;
    // ripgrep's own advice after some descriptions.
    if (const std::size_t advice = o.message.find("\n\nConsider enabling PCRE2"); advice != std::string::npos) o.message.resize(advice);
    while (!o.message.empty() && o.message.back() == '\n') o.message.pop_back();
    o.error = reason_of(err);
    return o;
  }
  const std::string text(out->stdout_bytes.begin(), out->stdout_bytes.end());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string row = text.substr(at, nl - at);
    const std::size_t colon = row.find(':');
    if (colon != std::string::npos && colon + 1 < row.size()) o.lines.insert(static_cast<std::uint32_t>(std::stoul(row.substr(0, colon))));
    at = nl + 1;
  }
  return o;
}

// A whole-word query is refused for what is wrong with the pattern as the user wrote it; the
// template does not join in (so "a)(b" stays refused). ripgrep is asked about the pattern alone
// only when it refuses the wrapped one, or accepts it where the search refuses.
Outcome ripgrep(const std::string& file, const ContentQuery& q, bool refused,
                const std::vector<std::string>& extra = {}) {
  Outcome wrapped = ripgrep_once(file, q, extra);
  if (!q.whole_word || (!wrapped.refused && !refused)) return wrapped;
  ContentQuery plain = q;
  plain.whole_word = false;
  Outcome alone = ripgrep_once(file, plain, extra);
  return alone.refused ? alone : wrapped;
}

std::string describe(const Outcome& o) {
  if (o.refused) return "refused: " + o.message;
  std::string s = "lines {";
  for (auto l : o.lines) s += " " + std::to_string(l);
  return s + " }";
}

void PrintTo(const Outcome& o, std::ostream* os) { *os << describe(o); }

// ripgrep searches bytes, so it accepts what can match invalid UTF-8 (a byte class under
// (?-u), \B under (?-u), "(?-u:\xFF)"), which the engine refuses for text; it then reads on
// and may refuse the pattern for a later fault of the same kind instead.
bool ripgrep_accepts_bytes(const Outcome& ours, const Outcome& rg) {
  if (!ours.refused || ours.error != "error: pattern can match invalid UTF-8") return false;
  return !rg.refused || rg.error == "error: Unicode not allowed here" || rg.error == "error: Unicode property not found" ||
         rg.error == "error: Unicode property value not found" || rg.error == "error: empty character classes are not allowed";
}

// ripgrep's engine (an older version of the engine's crate) goes wrong on some patterns that
// match the empty string and hold a word boundary or an anchor: after an empty match it can take
// the next place it searches from for the start of the text (a word boundary there then fails to
// see the character before it), and its DFA can stop at an empty match where a longer one comes
// first in leftmost-first order. On such patterns the lines are not compared (refusals are).
bool ripgrep_unsure(const ContentQuery& q) {
  auto re = cs::compile(q);
  if (!re) return false;
  const bool asserts = q.whole_word || q.pattern.find_first_of("^$") != std::string::npos ||
                       q.pattern.find("\\b") != std::string::npos || q.pattern.find("\\B") != std::string::npos;
  if (!asserts) return false;
  for (const char* line : kCorpus) {
    const std::string_view l(line);
    for (std::size_t at = 0; at <= l.size();) {
      const auto m = re->find(l, at);
      if (!m) break;
      if (m->first == m->second) return true;
      at = m->second;
    }
  }
  return false;
}

// ripgrep's engine can miss an ASCII word boundary that meets the start of a line after the first
// when more than a literal follows: "(?-u:\b)^\w{2}" finds nothing in "a\ndigits". On patterns
// holding both, the lines ripgrep finds need only be among the search's.
bool ripgrep_misses_line_start_boundary(const ContentQuery& q, const Outcome& ours, const Outcome& rg) {
  if (q.pattern.find("(?-u:\\b)") == std::string::npos || q.pattern.find('^') == std::string::npos) return false;
  return std::includes(ours.lines.begin(), ours.lines.end(), rg.lines.begin(), rg.lines.end());
}

struct Case {
  std::string pattern;
  std::vector<std::string> text;
  bool hit;  // whether the text gives a hit
  bool ignore_case = false;
  bool whole_word = false;
};

// The cases where RE2's own syntax and ASCII boundaries gave wrong answers, and the ways word
// boundaries next to non-ASCII text can mislead a search that checks them after the fact.
TEST(PatternLanguage, MeaningAsRipgrepGivesIt) {
  const Case cases[] = {
      {"[\\W]", {"é"}, false},
      {"\\bé", {"aé"}, false},
      {"cafe", {"cafe\u0301"}, false, false, true},
      {"cafe", {"cafe\u200D"}, false, false, true},  // a joiner is a word character
      {"(?:é|éx)", {"éx"}, true, false, true},
      {"é|éx", {"éx"}, true, false, true},
      {"x\\w", {"x²"}, false},
      {"x\\w", {"x\u0301"}, true},
      {"[a-z&&[^aeiou]]+", {"bcd"}, true},
      {"[a-z&&[^aeiou]]+", {"aei"}, false},
      {"[a-c~~b-d]", {"d"}, true},
      {"[a-c~~b-d]", {"b"}, false},
      {"[\\w--\\d]", {"1", "a"}, true},
      {"[\\w--\\d]", {"1٣"}, false},
      {"(?x) a b # comment", {"ab"}, true},
      {"(?x) a b # comment", {"a b"}, false},
      {"(?x)a\\ b", {"a b"}, true},
      // Under x, white space inside a group's opening, an escape's digits or name, and a count.
      {"(?x)( ?i:a)b", {"Ab"}, true},
      {"(?x)\\x 4 1", {"A"}, true},
      {"(?x)\\u{ 3c3 }", {"σ"}, true},
      {"(?x)\\p {Gre#comment\nek}", {"α"}, true},
      {"(?x)\\p L", {"é"}, true},
      {"(?x)a{1 0}", {"aaaaaaaaa"}, false},
      {"\\u0061", {"a"}, true},
      {"\\U00000061", {"a"}, true},
      {"\\u{3c3}", {"σ"}, true},
      {"\\x{1F44D}", {"👍"}, true},
      {"(?u)\\w", {"é"}, true},
      {"(?-u:\\w)", {"é"}, false},
      {"(?-u:\\b)x", {"éx"}, true},
      {"\\bx", {"éx"}, false},
      {"\\Bx", {"éx"}, true},
      {"\\d", {"٣"}, true},
      {"\\s", {"a\u3000b"}, true},
      {"\\s", {"a\u200Bb"}, false},
      {"(?i)ǅ", {"ǆ"}, true},
      {"(?i)k", {"\u212A"}, true},
      {"(?i)[^k]", {"\u212A"}, false},
      {"(?i)ß", {"\u1E9E"}, true},
      {"(?i:σ)ς", {"Σς"}, true},
      // A negated ASCII class is folded before it is negated: the long s and the Kelvin sign fold
      // into ASCII letters, so ignoring case leaves them (and s, k) out.
      {"[[:^ascii:]]", {"s", "S", "k", "K"}, false, true},
      {"[[:^ascii:]]", {"é"}, true, true},
      {"[[:^lower:]]", {"s", "k"}, false, true},
      {"[[:^upper:]]", {"S", "K"}, false, true},
      {"[[:^alpha:]]", {"s", "K"}, false, true},
      {"[[:^print:]]", {"s", "k"}, false, true},
      {"[^[:^ascii:]]", {"s"}, true, true},
      {"[^[:^ascii:]]", {"\u017F"}, true, true},
      {"[a--[:^upper:]]", {"A"}, true, true},
      {"[[:alpha:]]", {"é"}, false},
      {"[^\\p{Greek}\\s]", {"α β"}, false},
      {"\\p{Greek}+\\b", {"αβ"}, true},
      {"\\p{Gré ek}", {"α"}, true},  // a name's letters outside ASCII are left out
      {"\\p{gc=isLu}", {"A"}, true},
      {"[a[^\\p{Any}]]", {"a"}, true},  // an empty class nested in one that is not
      {"(?-u)[a[^\\x00-\\xFF]]", {"a"}, true},
      // Boundaries inside the match, and a first candidate whose boundary fails.
      {"\\bé\\b|é", {"aé"}, true},
      {"a\\b|aé", {"aé"}, true},
      {"é\\B", {"éé"}, true},
      {"\\b\\w+\\b", {"élan"}, true},
      {"(?:\\bé)+", {"xéé"}, false},
      {"foo\\b.*bar\\b", {"fooé bar", "foo baré"}, false},
      {"foo\\b.*bar\\b", {"fooé foo barx bar"}, true},
      {"\\w+\\b-", {"éé-"}, true},
      {"é+\\B", {"ééé x"}, true},
      {"é+\\b", {"ééé"}, true},
      {"(?U)\\w+\\b", {"éé"}, true},
      // A repetition of what can match the empty string, where the empty way is preferred: a
      // loop tries the other ways before it ends, x+ ends at once.
      {"(?:é?\?)+\\b", {"é"}, false},
      {"(?:#?\?)*", {"#"}, true},
      {"(?:|#)*", {"#"}, true},
      {"(?:a?\?|b)*", {"a"}, true},
      {"(?:#?\?){1,}", {"#"}, true},
  };
  TempDir t;
  for (const Case& c : cases) {
    std::string text;
    for (const auto& l : c.text) text += l + "\n";
    put(t / "f", text);
    const ContentQuery q = query(c.pattern, c.ignore_case, c.whole_word);
    const Outcome mine = ours(text, q);
    EXPECT_EQ(mine, ripgrep(t / "f", q, mine.refused)) << c.pattern << " ww=" << c.whole_word << ": " << describe(mine);
    EXPECT_FALSE(mine.refused) << c.pattern << ": " << mine.message;
    EXPECT_EQ(!mine.lines.empty(), c.hit) << c.pattern << " ww=" << c.whole_word;
  }
}

// Refusals carry the engine's description of the pattern the user wrote.
TEST(PatternLanguage, RefusalsDescribedAsTheEngineDoes) {
  auto times = [](std::string_view s, std::size_t n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
  };
  const std::string patterns[] = {
      "(a", "a)", "*", "a{", "a{,5}", "a{2,1}", "a{99999999999}", "(?ii)a", "(?-i-m)a", "(?i-)a", "(?-)",
      "(?z)a", "(?)a", "(?=a)", "(?P<a>a)(?P<a>b)", "(?P<1a>a)", "(?P<>a)", "(?P<a", "\\Qa\\E", "\\x{}",
      "\\x{110000}", "\\x{D800}", "\\xZ1", "\\x1", "\\u61", "\\p{Nope}", "\\p{sc=Nope}", "\\p{Greek", "[a&&]",
      "[z-a]", "[\\d-z]", "[^]", "[a[b", "[\\b]", "\\1", "\\<", "\\", "(?-u:é)", "(?-u)\\pL", "(?i)*",
      "a\\\nb", "(?x)a[#]b",
      // A class is found unclosed before an item in it is refused; a range bound is checked to
      // be a literal before what it is.
      "[a[^^]ǅ\\b", "[[:word:]\\&\\t\\B", "[\\b-a]", "[a-\\b]", "[a-\\b", "[\\bx]", "[-", "[^--",
      // Under x: what white space after an escape or a count belongs to, and escaped white space
      // other than the space character.
      "(?x)( ?=a)", "(?x)a{2,1}  b", "(?x)\\pX  a", "(?x)\\x{110000 }", "(?x)\\x{ } a", "(?x)\\\ta",
      "\\p\\", "[\\P\\w]", "\\p{sc=Greek:x}",
      // Whether a '-' makes a range is decided past a '#', not past its comment.
      "(?x)[a-#c\n]]", "(?x)[a- #c\n-]",
      // Nesting, as the engine counts it (groups, repetitions, concatenations, alternations,
      // classes, their unions and operations), is checked once the whole pattern is read.
      times("(", 251), times("(", 250) + "ab" + times(")", 250), "a" + times("*", 251),
      times("[a&&", 126) + times("]", 126), times("(", 251) + times(")", 251) + "\\p{Nope}",
      // A lone name is a property's before a category's or a script's; values without sets of
      // their own; names kept where ICU would look past white space.
      "\\p{sc}", "\\p{isc}", "\\p{alnum}", "\\p{Cs}", "\\p{Hrkt}", "\\p{bc=L}", "\\p{gcb=Other}",
      "\\p{age=1.5}", "\\p{Greek\t}",
      // A property that holds nothing, inside a class that other items fill, negated or not, at
      // any depth and beside any set operation; an empty bracketed class only when outermost.
      "[a\\P{Any}]", "[\\P{Any}a]", "[^\\P{Any}]", "[[:ascii:]\\P{Any}]", "[a[^\\P{Any}]]", "[^[\\P{Any}]]",
      "[a&&\\P{Any}]", "[\\P{Any}--a]", "(?i)[a\\P{ any }]", "(?x)[a \\P{Any}]", "[^\\p{Any}a]", "[a&&[^\\p{Any}]]",
  };
  TempDir t;
  put(t / "f", "a\n");
  for (const std::string& p : patterns) {
    const ContentQuery q = query(p, false, false);
    const Outcome mine = ours("a\n", q);
    const Outcome rg = ripgrep(t / "f", q, mine.refused);
    ASSERT_TRUE(mine.refused) << p;
    EXPECT_EQ(mine.message, rg.message) << p;
  }
  // Far past the limit, a pattern is refused as too deep, not walked until the stack runs out.
  for (const std::string& deep : {"a" + times("*", 200'000), times("(", 100'000) + times(")", 100'000)}) {
    EXPECT_EQ(ours("a\n", query(deep, false, false)).error, "error: exceed the maximum number of nested parentheses/brackets (250)");
  }
  // Whole words wrap the pattern as written; the description shows it as the user wrote it.
  auto bad = cs::compile(query("(a", false, true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(bad.error().root_message(), "regex parse error:\n    (a\n    ^\nerror: unclosed group");
}

// Where the engine's programs outgrow 8 MiB, and where they just fit. ripgrep searches bytes:
// its forward program begins with a loop over any byte where the engine's, searching text, loops
// over any UTF-8 character (23 instructions more), so the count is checked against ripgrep with
// ripgrep's loop and the search refuses what the count with the engine's loop puts over.
TEST(PatternLanguage, SizeLimitWhereTheEngineReachesIt) {
  // Pairs one step apart across ripgrep's limit, and others far on either side of it. Classes that
  // gained characters since the Unicode version of ripgrep's tables (\w and \pL did) cost a
  // few more instructions here, so only their far sides are compared.
  const std::string patterns[] = {
      "a{262143}", "a{262144}", "\\w{60}", "\\w{80}", "\\pL{75}", "\\pL{95}", "(?i)\\p{Greek}{1659}",
      "(?i)\\p{Greek}{1660}", "(?:\\w{1000}){2}", "\\w{400}", "(?:a{1000}){262}", "[a-z]{100000}", ".{1500}",
      "(?s:.){8000}", "(?:)*{1000}{300}", "é{100000}", "(?:ab|cd|é){30000}", "\\b{250000}", "a{262120}",
  };
  TempDir t;
  put(t / "f", "a\n");
  for (const std::string& p : patterns) {
    const auto hir = regex::parse(p, {});
    ASSERT_TRUE(hir.has_value()) << p;
    const Outcome rg = ripgrep(t / "f", query(p, false, false), false, {"--regex-size-limit", "8388608"});
    EXPECT_EQ(regex::exceeds_size_limit(*hir, cs::kProgramLimit, regex::UnanchoredLoop::AnyByte), rg.refused) << p << ": " << describe(rg);
    const Outcome mine = ours("a\n", query(p, false, false));
    EXPECT_EQ(mine.refused, regex::exceeds_size_limit(*hir, cs::kProgramLimit)) << p;
    if (mine.refused) {
      EXPECT_EQ(mine.message, "Compiled regex exceeds size limit of 8388608 bytes.") << p;
    }
  }
  // The engine's own loop costs the step: one pattern that ripgrep takes and the search refuses.
  EXPECT_TRUE(ours("a\n", query("a{262143}", false, false)).refused);
  EXPECT_FALSE(ours("a\n", query("a{262120}", false, false)).refused);
}

// Counts RE2 cannot take as written (above a thousand, or nested to a product above that),
// which the engine takes: the search gives them their meaning all the same.
TEST(PatternLanguage, CountsBeyondWhatRe2Takes) {
  struct Row {
    std::string pattern;
    std::size_t as;  // the run of "a" to search in
    std::optional<std::size_t> match;  // the length of the first match
  };
  const Row rows[] = {
      {"a{1001}", 1001, 1001},          {"a{1001}", 1000, std::nullopt}, {"(?:a{40}){30}", 1300, 1200},
      {"(?:a{40}){30}", 1199, std::nullopt}, {"a{999,1002}", 1100, 1002},   {"a{999,1002}?", 1100, 999},
      {"(?:(?:a{10}){10}){12}b?", 1300, 1200}, {"a{1200,}", 1300, 1300},     {"a{1200,}", 1199, std::nullopt},
      {"(?:aa|a){0,1100}", 1300, 1300},
  };
  for (const Row& r : rows) {
    auto re = cs::compile(query(r.pattern, false, false));
    ASSERT_TRUE(re.has_value()) << r.pattern << ": " << re.error().to_string();
    const auto m = re->find(std::string(r.as, 'a'), 0);
    if (!r.match) {
      EXPECT_FALSE(m.has_value()) << r.pattern;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << r.pattern;
    EXPECT_EQ(m->second - m->first, *r.match) << r.pattern;
  }
}

// A pattern with Unicode word boundaries runs on RE2 alone while the text from the search's start
// on is ASCII, and on the Pike machine once it is not: the lines of a text give the same hits
// either way.
TEST(PatternLanguage, BoundariesSameOnEitherPath) {
  const std::string patterns[] = {"\\bfoo\\b", "\\w+_count\\b", "\\Bo+\\B", "\\b\\w", "o\\b|oo", "\\b(?:x|foo)+\\b"};
  std::string text;
  for (int i = 0; i < 200; ++i) text += i % 7 == 0 ? "food foo_count xfoo\n" : i % 5 == 0 ? "x foo-foo\n" : "boo zoo\n";
  for (const std::string& p : patterns) {
    for (const bool whole_word : {false, true}) {
      auto re = cs::compile(query(p, false, whole_word));
      ASSERT_TRUE(re.has_value()) << p;
      ContentResults ascii, mixed;
      cs::search_text(*re, text, "p", 1'000'000, 1'000'000, ascii);
      cs::search_text(*re, text + "…", "p", 1'000'000, 1'000'000, mixed);
      if (!whole_word) {
        EXPECT_FALSE(ascii.hits.empty()) << p;
      }
      EXPECT_EQ(ascii, mixed) << p << " ww=" << whole_word;
    }
  }
}

// A small deterministic generator of patterns in the engine's language.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}

  std::uint32_t below(std::uint32_t n) {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) % n);
  }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  std::string pattern(int depth = 0) {
    std::string out;
    const std::uint32_t n = 1 + below(depth == 0 ? 4 : 3);
    for (std::uint32_t i = 0; i < n; ++i) out += piece(depth);
    if (depth < 2 && below(6) == 0) out += "|" + pattern(depth + 1);
    return out;
  }

 private:
  std::string piece(int depth) {
    std::string atom;
    switch (below(depth < 2 ? 9 : 7)) {
      case 0:
      case 1: atom = pick(kLiterals); break;
      case 2: atom = pick(kEscapes); break;
      case 3: atom = pick(kClasses); break;
      case 4: atom = pick(kLooks); return atom + (below(8) == 0 ? pick(kRepeats) : "");
      case 5: atom = pick(kFlags); return atom;
      case 6: atom = below(3) == 0 ? pick(kOddities) : pick(kLiterals); break;
      default: {
        // One call a statement: the order of the calls in one expression is the compiler's to
        // choose, and every compiler must generate the same patterns.
        std::string inner = pattern(depth + 1);
        atom = pick(kGroups) + inner + ")";
        break;
      }
    }
    if (below(3) == 0) atom += pick(kRepeats);
    return atom;
  }

  static constexpr const char* kLiterals[] = {"a", "b", "c", "e", "é", "x", "foo", "bar", "σ", "Σ", "ǅ", "k", "s",
                                              "ß", "日", "1", "٣", "_", "-", " ", "\\.", "\\-", "\\&", "\\~", "\\#",
                                              "e\u0301", "👍", "\u200D", "\\*", "\\[", "K", "S", "Δ", "ab", "caf"};
  static constexpr const char* kEscapes[] = {"\\w", "\\W", "\\d", "\\D", "\\s", "\\S", "\\pL", "\\PL", "\\p{Greek}",
                                             "\\p{Lu}", "\\p{Nd}", "\\p{Han}", "\\pM", "\\p{Lt}", "\\x{e9}", "\\u00e9",
                                             "\\U000000e9", "\\u{3c3}", "\\x41", "\\x{1F44D}", ".", "\\t", "\\p{L}",
                                             "\\P{Greek}", "\\p{sc=Cyrillic}", "\\p{scx=Deva}", "\\p{Emoji}",
                                             "\\p{White_Space}", "\\p{Alphabetic}", "\\pN", "\\pP", "\\pS"};
  static constexpr const char* kClasses[] = {
      "[a-z]", "[^a-z]", "[\\w&&\\p{Greek}]", "[\\w--\\d]", "[a-c~~b-d]", "[[:alpha:]]", "[[:^digit:]é]", "[\\W\\d]",
      "[x[^xyz]]", "[é-ë]", "[^\\s\\w]", "[\\pL&&[^a-z]]", "[\\d--[0-9]]", "[\\p{Lu}~~\\p{Greek}]", "[^\\W_]",
      "[-a]", "[a-]", "[]a]", "[\\[\\]]", "[&]", "[~a]", "[a&&b&&[ab]]", "[^\\p{Greek}\\s]", "[\\x{300}-\\x{36f}]",
      "[\\u200d\\u200c]", "[[:upper:][:digit:]]", "[^[:word:]]", "[\\S&&[^\\w]]", "[ǅǈ]", "[k]", "[^é]",
      "[\\d&&\\p{Arabic}]", "[a-zA-Z0-9_]", "[[:punct:]]", "[.]", "[\\^]", "[^^]",
  };
  // Not \A, \z, nor ^ and $ without the m flag: ripgrep finds them at the start or end of
  // later lines too, searching a line at a time where it can.
  static constexpr const char* kLooks[] = {"\\b", "\\b", "\\B", "^", "$", "(?-u:\\b)"};
  static constexpr const char* kRepeats[] = {"*", "+", "?", "{2}", "{1,3}", "{0,2}", "{2,}", "*?", "+?", "??", "{1,2}?", "{0}"};
  static constexpr const char* kFlags[] = {"(?i)", "(?-i)", "(?x) ", "(?s)", "(?U)", "(?u)", "(?m)", "(?i-u)", "(?x)# c\n"};
  static constexpr const char* kGroups[] = {"(", "(?:", "(?i:", "(?P<n>", "(?-i:", "(?x:", "(?U:", "(?-u:", "(?s:"};
  // Mostly refused: the engine's errors, and RE2 syntax the engine does not have.
  static constexpr const char* kOddities[] = {"[z-a]", "(?z)", "\\Q", "a{2,1}", "[\\d-z]", "(", ")", "*", "\\<",
                                              "\\1", "[a", "\\p{Nope}", "(?<n>a)", "\\Z", "[[:word:]",
                                              "(?-u:[é])", "(?-u:\\W)", "(?-u:.)", "(?-u:\\B)", "{", "}", "]", "a{1001}"};

  std::uint64_t state_;
};

// Generated patterns over the corpus give the lines and the refusals ripgrep gives, apart from
// ripgrep's own ways above, each recognised and counted apart. Four sets of 525 patterns, each from its own seed, so that each test stays short.
class GeneratedPatterns : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(GeneratedPatterns, AgreeWithRipgrep) {
  TempDir t;
  const std::string text = corpus_text();
  put(t / "corpus", text);
  struct Item {
    ContentQuery q;
    Outcome mine, rg;
  };
  std::vector<Item> items;
  Generator g(GetParam());
  std::set<std::string> seen;
  while (items.size() < 525) {
    std::string p = g.pattern();
    const bool ignore_case = g.below(4) == 0;
    const bool whole_word = g.below(5) == 0;
    if (!seen.insert(p + char('0' + ignore_case) + char('0' + whole_word)).second) continue;
    items.push_back({query(p, ignore_case, whole_word), {}, {}});
  }
  for (Item& it : items) it.mine = ours(text, it.q);
  // ripgrep once per pattern (rarely twice), four at a time.
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = w; i < items.size(); i += 4) items[i].rg = ripgrep(t / "corpus", items[i].q, items[i].mine.refused);
    });
  }
  for (auto& w : workers) w.join();
  std::size_t refused = 0, bytes = 0, unsure = 0, differences = 0;
  for (const Item& it : items) {
    if (ripgrep_accepts_bytes(it.mine, it.rg)) {
      ++bytes;
      continue;
    }
    refused += it.mine.refused;
    bool same = it.mine.refused == it.rg.refused && it.mine.error == it.rg.error;
    if (same && !it.mine.refused && it.mine.lines != it.rg.lines) {
      same = ripgrep_unsure(it.q) || ripgrep_misses_line_start_boundary(it.q, it.mine, it.rg);
      unsure += same;
    }
    if (!same && ++differences <= 30)
      ADD_FAILURE() << "pattern " << it.q.pattern << " ignore_case=" << !it.q.case_sensitive
                    << " whole_word=" << it.q.whole_word << "\n  ours: " << describe(it.mine)
                    << "\n  rg:   " << describe(it.rg);
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_LT(unsure, items.size() / 20);
  // The set exercises both sides: many patterns with hits, some refused.
  EXPECT_GT(refused, 25u);
  EXPECT_LT(refused + bytes, items.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedPatterns, ::testing::Values(2024u, 2025u, 2026u, 2027u));

}  // namespace
}  // namespace wexo::host
