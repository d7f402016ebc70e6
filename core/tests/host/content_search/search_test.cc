// Content search: against ripgrep as an oracle on a generated tree, then each limit, the
// line and excerpt rules, and the regular-expression semantics the engine must give.
#include "host/content_search/search.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/content_search/read_internal.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using namespace testing;
namespace cs = content_search;

ContentLimits wide() { return {1'000'000, 1'000'000, 1'000'000, 1u << 20, 600'000}; }

ContentQuery lit(std::string p) { return {std::move(p), true, false, false, false}; }
ContentQuery re(std::string p, bool whole_word = false) { return {std::move(p), true, whole_word, true, false}; }

ContentResults run(const std::vector<std::string>& roots, const ContentQuery& q, ContentLimits l = wide()) {
  auto r = cs::search(roots, q, l);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : ContentResults{};
}

using Found = std::set<std::pair<std::string, std::uint32_t>>;

Found found(const ContentResults& r) {
  Found out;
  for (const auto& h : r.hits) out.emplace(h.path, h.line);
  return out;
}

// ripgrep's (path, line) pairs with only the root's own .gitignore files applying.
Found rg(const std::string& root, const ContentQuery& q) {
  std::string cmd = "rg --no-config -j1 -n -H --no-heading --null --no-messages --no-ignore-parent"
                    " --no-ignore-global --no-ignore-exclude --no-ignore-dot --no-require-git -g '!.git'";
  if (!q.regex) cmd += " -F";
  if (!q.case_sensitive) cmd += " -i";
  if (q.whole_word) cmd += " -w";
  if (q.show_hidden) cmd += " --hidden --no-ignore";
  cmd += " -e " + quoted(q.pattern) + " " + quoted(root) + " || true";
  std::string out = sh(cmd);
  Found f;
  std::size_t i = 0;
  while (i < out.size()) {
    std::size_t nl = out.find('\n', i);
    if (nl == std::string::npos) nl = out.size();
    std::string row = out.substr(i, nl - i);
    std::size_t z = row.find('\0');
    if (z != std::string::npos) f.emplace(row.substr(0, z), std::stoul(row.substr(z + 1)));
    i = nl + 1;
  }
  return f;
}

// A tree with hidden files and directories, nested .gitignore rules with re-inclusion, a .git
// directory, CR LF lines, leading white space and non-ASCII words.
void generate(const TempDir& t) {
  const char* words[] = {"foo", "food", "Foo", "a.b", "axb", "FOO_bar", "école", "ÉCOLE", "café", "x-foo-y", "fooo"};
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const char* dirs[] = {"", "src/", "src/deep/", "build/", "d1/", "d1/sub/", ".cfg/", ".git/", "logs/"};
  const char* names[] = {"a.txt", "b.md", "keep.log", "run.log", "secret.txt", ".hid", "c.rs"};
  for (const char* d : dirs) {
    for (const char* n : names) {
      std::string body;
      const unsigned lines = 1 + next() % 12;
      for (unsigned l = 0; l < lines; ++l) {
        if (next() % 3 == 0) body += "   ";
        const unsigned count = next() % 4;
        for (unsigned w = 0; w < count; ++w) body += std::string(words[next() % std::size(words)]) + " ";
        body += next() % 4 == 0 ? "\r\n" : "\n";
      }
      put(t / (std::string(d) + n), body);
    }
  }
  put(t / ".gitignore", "*.log\nbuild/\n");
  put(t / "d1/.gitignore", "!keep.log\nsecret.txt\n");
  put(t / "src/deep/.gitignore", "*.rs\n");
}

TEST(ContentSearchOracle, SameFilesAndLinesAsRipgrep) {
  TempDir t;
  generate(t);
  struct Case {
    std::string pattern;
    bool regex, case_sensitive, whole_word, show_hidden;
  };
  const Case cases[] = {
      {"foo", false, true, false, false},   {"a.b", false, true, false, false},
      {"a.b", true, true, false, false},    {"[fF][oO]+_[bB]", true, true, false, false},
      {"foo", false, false, false, false},  {"école", false, false, false, false},
      {"foo", false, true, true, false},    {"foo|food", true, false, true, false},
      {"^ +foo", true, true, false, false}, {"foo $", true, true, false, false},
      {"\\w+é\\s", true, false, false, false}, {"[\\w.]+\\sÉCOLE", true, false, false, false},
      {"foo", false, true, false, true},    {"caf", false, false, true, true},
  };
  for (const Case& c : cases) {
    ContentQuery q{c.pattern, c.case_sensitive, c.whole_word, c.regex, c.show_hidden};
    Found ours = found(run({t.str()}, q));
    EXPECT_EQ(ours, rg(t.str(), q)) << c.pattern << " regex=" << c.regex << " cs=" << c.case_sensitive
                                    << " ww=" << c.whole_word << " hidden=" << c.show_hidden;
    EXPECT_FALSE(ours.empty() && c.pattern != "caf") << c.pattern;
  }
}

TEST(ContentSearchWalk, GitignoreHiddenAndGitDirectory) {
  TempDir t;
  put(t / "a.txt", "x\n");
  put(t / "skip.log", "x\n");
  put(t / ".hid/b.txt", "x\n");
  put(t / ".git/c.txt", "x\n");
  put(t / ".gitignore", "*.log\n");
  put(t / "d/.gitignore", "!*.log\n");
  put(t / "d/keep.log", "x\n");
  fs::create_symlink(t / "a.txt", t / "link.txt");
  Found plain = found(run({t.str()}, lit("x")));
  EXPECT_EQ(plain, (Found{{t / "a.txt", 1}, {t / "d/keep.log", 1}}));
  Found hidden = found(run({t.str()}, {"x", true, false, false, true}));
  EXPECT_EQ(hidden, (Found{{t / "a.txt", 1}, {t / "skip.log", 1}, {t / ".hid/b.txt", 1}, {t / "d/keep.log", 1}}));
  // A root is searched whatever its name; a root that links to a file is not.
  EXPECT_EQ(found(run({t / ".hid"}, lit("x"))), (Found{{t / ".hid/b.txt", 1}}));
  EXPECT_EQ(run({t / "link.txt"}, lit("x")).files_searched, 0u);
}

TEST(ContentSearchRoots, NestedAndRepeatedRootsSearchedOnceMissingOrNulRootFails) {
  TempDir t;
  put(t / "sub/a.txt", "x\n");
  auto r = run({t / "sub", t.str(), t.str() + "/", t.str()}, lit("x"));
  EXPECT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].path, t.str() + "/sub/a.txt");
  auto missing = cs::search({t.str(), "/nonexistent-wexo-root"}, lit("x"), wide());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // Cut at the NUL, the root would name the file before it and find its line.
  auto nul = cs::search({t / "sub/a.txt" + std::string("\0/elsewhere", 11)}, lit("x"), wide());
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(nul.error().root_message(), "file name contained an unexpected NUL byte");
  auto empty = cs::search({t / "nope"}, lit(""), wide());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ContentResults{});
}

TEST(ContentSearchLimits, FileSizeAndNulProbe) {
  TempDir t;
  put(t / "exact", std::string(99, 'y') + "x");
  put(t / "over", std::string(100, 'y') + "x");
  put(t / "nul7999", std::string(7999, 'y') + '\0' + "x");
  put(t / "nul8000", std::string(8000, 'y') + '\0' + "x");
  auto l = wide();
  l.max_file_bytes = 100;
  EXPECT_EQ(found(run({t / "exact", t / "over"}, lit("x"), l)), (Found{{t / "exact", 1}}));
  auto r = run({t / "nul7999", t / "nul8000"}, lit("x"));
  EXPECT_EQ(found(r), (Found{{t / "nul8000", 1}}));
  EXPECT_EQ(r.files_searched, 1u);
  EXPECT_FALSE(r.truncated);
}

TEST(ContentSearchLimits, HitCapsAndTruncation) {
  TempDir t;
  put(t / "a", "x\nx\n");
  put(t / "b", "x\n");
  struct Case {
    std::uint64_t max_hits, per_file, max_files, max_millis;
    std::size_t hits;
    bool truncated;
    std::uint64_t files;
  };
  const Case cases[] = {
      {10, 2, 10, 600'000, 3, false, 2},  // per-file cap exactly reached
      {10, 1, 10, 600'000, 2, true, 2},   // one line cut off, the walk goes on
      {10, 0, 10, 600'000, 2, true, 2},   // 0 counts as 1
      {3, 5, 10, 600'000, 3, false, 2},   // total cap exactly reached
      {2, 5, 10, 600'000, 2, true, 2},    // one more hit ends the search
      {0, 5, 10, 600'000, 0, true, 1},    // the first hit ends it
      {10, 5, 0, 600'000, 0, true, 0},    // no file may be searched
      {10, 5, 1, 600'000, 2, true, 1},
      {10, 5, 10, 0, 0, true, 0},         // the deadline has already passed
  };
  for (const Case& c : cases) {
    ContentLimits l{c.max_hits, c.per_file, c.max_files, 1u << 20, c.max_millis};
    auto r = run({t.str()}, lit("x"), l);
    EXPECT_EQ(r.hits.size(), c.hits) << c.max_hits << "/" << c.per_file << "/" << c.max_files;
    EXPECT_EQ(r.truncated, c.truncated) << c.max_hits << "/" << c.per_file << "/" << c.max_files;
    EXPECT_EQ(r.files_searched, c.files) << c.max_hits << "/" << c.per_file << "/" << c.max_files;
  }
}

// Entries the rules leave out reach no file at which the deadline is looked at, so the walk looks
// at it itself before each entry: a search of ignored files only ran to its end, however long
// their lookups took.
TEST(ContentSearchLimits, DeadlineReachedAmongIgnoredEntries) {
  TempDir t;
  put(t / ".gitignore", "*.x\n");
  for (std::size_t i = 0; i < 512; ++i) put(t / fmt::format("f{}.x", i), "x\n");
  auto r = run({t.str()}, lit("x"), ContentLimits{10, 5, 10, 1u << 20, 0});
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.files_searched, 0u);
}

ContentResults in_text(std::string_view text, const ContentQuery& q) {
  auto re = cs::compile(q);
  EXPECT_TRUE(re.has_value());
  ContentResults r;
  cs::search_text(*re, text, "p", 100, 100, r);
  return r;
}

TEST(ContentSearchLines, NumbersColumnsRangesAndLineEnds) {
  auto r = in_text("zero\r\n\tx ab ab ab\r\nab\n", lit("ab"));
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[0].line, 2u);
  EXPECT_EQ(r.hits[0].column, 4u);  // counted from the line's real start
  EXPECT_EQ(r.hits[0].text, "x ab ab ab");
  EXPECT_EQ(r.hits[0].ranges, (CompactList<ContentRange>{{2, 4}, {5, 7}, {8, 10}}));
  EXPECT_EQ(r.hits[1].line, 3u);
  // Only across a line end, or only empty: nothing.
  EXPECT_TRUE(in_text("a\nb\n", {"a\\nb", true, false, true, false}).hits.empty());
  EXPECT_TRUE(in_text("a\nb\n", {"^", true, false, true, false}).hits.empty());
  // Invalid UTF-8 has been replaced before; the column counts characters.
  auto u = in_text("éé x\n", lit("x"));
  ASSERT_EQ(u.hits.size(), 1u);
  EXPECT_EQ(u.hits[0].column, 4u);
}

TEST(ContentSearchLines, LineNumbersAtEveryAlignment) {
  // Lines of 0 to 18 bytes, every third one holding the match.
  std::string text;
  std::vector<std::uint32_t> want;
  for (std::uint32_t line = 1; line <= 250; ++line) {  // fewer hits than in_text's caps
    text += std::string(line * 7 % 19, line % 3 == 0 ? 'x' : '-');
    if (line % 3 == 0 && line * 7 % 19 > 0) want.push_back(line);
    text += '\n';
  }
  std::vector<std::uint32_t> got;
  for (const ContentHit& h : in_text(text, lit("x")).hits) got.push_back(h.line);
  EXPECT_EQ(got, want);
}

TEST(ContentSearchLines, InvalidUtf8FileSearchedWithReplacement) {
  TempDir t;
  put(t / "f", "a\xff x\n");
  auto r = run({t.str()}, lit("x"));
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].text, "a\uFFFD x");
  EXPECT_EQ(r.hits[0].column, 4u);
}

// A file larger than the memory it is read in is searched a piece of lines at a time where the
// query allows (else whole): its hits, numbered across the pieces, and its caps are what its
// whole text gives, with lines longer than a piece, CR LF ends, and invalid UTF-8 (which also
// makes the U+FFFD that a query may look for) on every side of where pieces meet.
TEST(ContentSearchLines, FileReadInPiecesGivesWhatItsWholeTextGives) {
  TempDir t;
  const char* words[] = {"foo", "Foo", "food", "x", "é", "\xff", "\xe2\x82", "quokka", "  ", "\t", "bar"};
  std::string body;
  unsigned seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int line = 0; line < 30'000; ++line) {
    if (line % 10'000 == 7) body += std::string(200'000, 'y') + (line % 20'000 == 7 ? " foo" : "");
    const unsigned count = next() % 6;
    for (unsigned w = 0; w < count; ++w) {
      const unsigned k = next() % std::size(words);
      if (std::string_view(words[k]) != "quokka" || next() % 64 == 0) body += std::string(words[k]) + " ";
    }
    body += next() % 5 == 0 ? "\r\n" : "\n";
  }
  put(t / "big", body);
  const std::string text = unicode::lossy(body);
  const ContentQuery queries[] = {lit("foo"), lit("quokka"), {"FOO", false, false, false, false}, lit("\uFFFD"),
                                  re("fo+ $"), re("\\bfoo\\b"), re("^\\s*foo"), re("y foo"),
                                  re("\\A.|oo\\z"), re("foo[^x]*?$")};
  for (const ContentQuery& q : queries) {
    auto compiled = cs::compile(q);
    ASSERT_TRUE(compiled.has_value()) << q.pattern;
    for (const auto& [per_file, max_hits] : {std::pair<std::uint64_t, std::uint64_t>{1'000'000, 1'000'000}, {40, 1'000'000}, {1'000'000, 30}}) {
      ContentLimits limits = wide();
      limits.max_hits_per_file = per_file;
      limits.max_hits = max_hits;
      limits.max_file_bytes = 64u << 20;
      ContentResults want;
      want.truncated = cs::search_text(*compiled, text, t / "big", per_file, max_hits, want) != cs::SearchEnd::TextDone;
      want.files_searched = 1;
      EXPECT_EQ(run({t / "big"}, q, limits), want) << q.pattern << " " << per_file << " " << max_hits;
    }
  }
}

TEST(ContentSearchExcerpt, WindowEllipsesAndLeadingWhiteSpace) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  auto [text, ranges] = cs::excerpt(line, {{100, 102}, {120, 121}, {280, 283}});
  EXPECT_EQ(text, "\u2026" + line.substr(60, 200) + "\u2026");
  EXPECT_EQ(ranges, (std::vector<ContentRange>{{43, 45}, {63, 64}}));
  auto [t2, r2] = cs::excerpt("    ab", {{4, 6}});
  EXPECT_EQ(t2, "ab");
  EXPECT_EQ(r2, (std::vector<ContentRange>{{0, 2}}));
  // 200 two-byte characters fit the window whole; 201 do not.
  std::string wide200;
  for (int i = 0; i < 200; ++i) wide200 += "é";
  EXPECT_EQ(cs::excerpt(wide200, {{0, 2}}).first, wide200);
  EXPECT_EQ(cs::excerpt(wide200 + "é", {{0, 2}}).first, wide200 + "\u2026");
  auto [t3, r3] = cs::excerpt("  \u3000 ab", {{1, 7}});  // a match inside the white space keeps it
  EXPECT_EQ(t3, " \u3000 ab");
  EXPECT_EQ(r3, (std::vector<ContentRange>{{0, 6}}));
}

TEST(ContentSearchRegex, SemanticsTheQueryNeeds) {
  struct Case {
    ContentQuery q;
    std::string line;
    std::string match;  // the first highlighted match, empty for none
  };
  const Case cases[] = {
      {lit("a.b"), "axb a.b", "a.b"},
      {re("a.b"), "axb a.b", "axb"},
      {re("foo", true), "food", ""},
      {re("foo", true), "x foo y", "foo"},
      {re("caf", true), "café", ""},        // é is a word character
      {re("é", true), "x é y", "é"},
      {re("foo|food", true), "food", "food"},
      {re("a|ab"), "ab", "a"},              // leftmost-first, not longest
      {re("\\w+"), "-école-", "école"},      // Unicode classes
      {re("[\\w]+"), "-école-", "école"},
      {re("\\d+"), "x٣٤", "٣٤"},
      {re("a\\sb"), "a\u00a0b", "a\u00a0b"},
      {re("\\W+"), "é -é", " -"},
      {re("\\\\w"), "é\\w", "\\w"},          // an escaped backslash stays literal
      {re("[]\\w]+"), "-]é-", "]é"},
      {{"ÉCOLE", false, false, false, false}, "école", "école"},
      {{"σ", false, false, false, false}, "Σ ς", "Σ"},
  };
  for (const Case& c : cases) {
    auto r = in_text(c.line, c.q);
    if (c.match.empty()) {
      EXPECT_TRUE(r.hits.empty()) << c.q.pattern << " in " << c.line;
      continue;
    }
    ASSERT_EQ(r.hits.size(), 1u) << c.q.pattern << " in " << c.line;
    const auto& h = r.hits[0];
    EXPECT_EQ(h.text.view().substr(h.ranges[0].start, h.ranges[0].end - h.ranges[0].start), c.match) << c.q.pattern;
  }
  auto multi = in_text("a\nb\n", {"^b$", true, false, true, false});
  ASSERT_EQ(multi.hits.size(), 1u);
  EXPECT_EQ(multi.hits[0].line, 2u);
}

TEST(ContentSearchRegex, LiteralsFindWhatTheirEscapedExpressionFinds) {
  const char* texts[] = {"", "aaa", "xaay aa", "a.b a.b", "ab\nab", "(a+b) ab", "éaa", "aa\u00e9aa_aa aa"};
  const char* patterns[] = {"aa", "a.b", "(a+b)", "ab\nab", "a", "\u00e9"};
  for (bool whole_word : {false, true}) {
    for (const char* p : patterns) {
      auto literal = cs::compile({p, true, whole_word, false, false});
      auto escaped = cs::compile({cs::escape(p), true, whole_word, true, false});
      ASSERT_TRUE(literal && escaped) << p;
      for (std::string_view text : texts)
        for (std::size_t pos = 0; pos <= text.size() + 1; ++pos)
          EXPECT_EQ(literal->find(text, pos), escaped->find(text, pos)) << p << " in " << text << " from " << pos;
    }
  }
}

// The line loop exactly as the search is defined, with no shortcut: the leftmost match in the
// whole text picks the line, the line's own matches make the hit.
ContentResults reference(const cs::Regex& re, std::string_view text, std::uint64_t per_file_cap, cs::SearchEnd& outcome) {
  ContentResults r;
  outcome = cs::SearchEnd::TextDone;
  std::size_t pos = 0;
  std::uint32_t line_number = 1;
  std::size_t counted = 0;
  std::uint64_t from_file = 0;
  while (auto m = re.find(text, pos)) {
    const std::size_t nl = m->first == 0 ? std::string_view::npos : text.rfind('\n', m->first - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t end = std::min(text.find('\n', m->first), text.size());
    for (; counted < start; ++counted) line_number += text[counted] == '\n';
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t at = 0; at <= line.size();) {
      auto lm = re.find(line, at);
      if (!lm) break;
      if (lm->second > lm->first) pairs.push_back(*lm);
      at = lm->second > lm->first ? lm->second : lm->second + 1;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
    if (!pairs.empty()) {
      if (from_file++ >= per_file_cap) {
        outcome = cs::SearchEnd::FileCap;
        return r;
      }
      auto [t, ranges] = cs::excerpt(line, pairs);
      std::uint32_t column = 1;
      for (std::size_t i = 0; i < pairs.front().first; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
      r.hits.push_back({"p", line_number, column, std::move(t), CompactList<ContentRange>(std::span<const ContentRange>(ranges))});
    }
    pos = end + 1;
    if (pos > text.size()) break;
  }
  return r;
}

// Queries whose required text, case folding, alternatives, quantifiers, word boundaries or
// line-spanning parts a shortcut could get wrong, over texts that put matches and near misses at
// every offset from the text's edges: the search gives what the plain line loop gives.
TEST(ContentSearchShortcuts, SameHitsAsThePlainLineLoop) {
  const ContentQuery queries[] = {
      lit("quokka_zebra"), {"QUOKKA_ZEBRA", false, false, false, false}, {"RISK", false, false, false, false},
      {"ÉCOLE", false, false, false, false}, {"foo", true, true, false, false}, {"a.b", true, false, false, false},
      re("(?i)risk"), re("ri(?i)SK"), re("[A-Z][a-z]+Error\\("), re("\\w+_count\\b"), re("foo|bar"),
      re("(foo|bar)baz"), re("x(ab|cd)*y"), re("colou?r"), re("ab*c"), re("ab{0,2}c"), re("ab+c"), re("a(bc)?d"),
      re("a\\.b?c"), re("a\\.b{2}"), re("\\bfoo\\b"), re("foo", true), re("foo\\nbar"), re("foo\\s+bar"),
      re("(?s)foo.bar"), re("foo[^x]*bar"), re("foo$"), re("^foo"), re("\\Afoo"), re("foo\\z"), re("(?-m)^foo"),
      re("\\pLfoo"), re("\\x41foo"), re("[}]foo"), re("e[0-9]{3}x"), re("é+t"), {"é", false, false, true, false},
      {"Σ", false, false, true, false},
      // Matches that run on past their line, which only their start may count for; where a line's
      // own text needs its end (or start) to match, a whole-text match on past the line decides.
      re("[ab][^x]*"), re("o[^x]*$"), re("\\s+$"), re("\\bé[^x]*"), re("o$|o\r\nb"), re("\\w$|\\r\\n[^x]*z"),
      re("\\Afoo|^fo[^x]*q"), re("r\\z|r\\s+\\w"), re("(?s)o.*?$"), re("\\w$|\\s[^x]*\\z"), re("\\w\\b$|\\b\\s[^q]*é"),
      re("\\w$|\\Ae|e\\s*\\z|k[^x]*?\\r\\n"), re("\\w$|x*\\s[^é]*?é")};
  const std::string lines[] = {
      "quokka_zebra", "QUOKKA_ZEBRA x", "quo\u212Aka_zebra", "riſk RI\u212AK Risk", "école ÉCOLE", "food foo_ foo", "a.b axb",
      "FooError( barError( Error(", "max_count x_count_y", "foo bar baz barbaz", "xababcdy xy", "color colour colouur",
      "ac abc abbbc", "ad abcd", "a.c ac a.bc", "a.bb", "foo", "bar", "foo\r", "foo   ", "Éfoo", "Afoo", "}foo",
      "e123x eeee e12x", "éét ét", "σς", "\u00e9\u0301", ""};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    std::string t;
    for (std::size_t j = 0; j < std::size(lines); ++j) t += lines[(i + j) % std::size(lines)] + (j % 3 ? "\n" : "\r\n");
    texts.push_back(t);
    texts.push_back(t.substr(0, t.size() - 1));  // no final line end
  }
  for (std::size_t k = 0; k < 40; ++k) {  // every alignment of a needle against the 16-byte blocks
    for (const char* hit : {"quokka_zebra", "foo\nbar", "foo\r\n", "Risk"}) {
      texts.push_back(std::string(k, '-') + hit);
      texts.push_back(std::string(k, 'e') + "\n" + hit + std::string(k % 7, ' ') + "\n");
    }
  }
  // Lines that hold the required text but no match, often enough to give up on them, then hits.
  std::string dense;
  for (int i = 0; i < 300; ++i) dense += i % 50 == 49 ? "e123x\n" : "ee\n";
  texts.push_back(dense);
  for (const ContentQuery& q : queries) {
    auto compiled = cs::compile(q);
    ASSERT_TRUE(compiled.has_value()) << q.pattern;
    for (const std::string& text : texts) {
      for (std::uint64_t cap : {std::uint64_t{2}, std::uint64_t{1000}}) {
        cs::SearchEnd want_outcome = cs::SearchEnd::TextDone;
        const ContentResults want = reference(*compiled, text, cap, want_outcome);
        ContentResults got;
        EXPECT_EQ(cs::search_text(*compiled, text, "p", cap, 1000, got), want_outcome) << q.pattern << " in " << text;
        EXPECT_EQ(got, want) << q.pattern << " in " << text;
      }
    }
  }
}

TEST(ContentSearchShortcuts, InvalidUtf8AroundTheRequiredText) {
  TempDir t;
  put(t / "f", "\xffquokka_zebra\xfe\nx\xc3quokka_zebra\n\xe2\x82quokka_zebra");
  for (const ContentQuery& q : {lit("quokka_zebra"), re("\\Wquokka_\\w+"), {"QUOKKA_ZEBRA", false, false, false, false}}) {
    auto r = run({t.str()}, q);
    ASSERT_EQ(r.hits.size(), 3u) << q.pattern;
    EXPECT_EQ(r.hits[0].text, "\uFFFDquokka_zebra\uFFFD");
    EXPECT_EQ(r.hits[1].text, "x\uFFFDquokka_zebra");
    EXPECT_EQ(r.hits[1].column, q.pattern[0] == '\\' ? 2u : 3u);
    EXPECT_EQ(r.hits[2].line, 3u);
  }
}

// Runs `work` in a child whose address space may grow by `extra` bytes beyond what it holds, and
// tells whether it ended with status 0 within a minute.
bool within_address_space(std::size_t extra, const std::function<bool()>& work) {
  return ends_within(std::chrono::seconds(60), work, extra);
}

std::string repeated(std::string_view line, std::size_t times) {
  std::string out;
  out.reserve(line.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += line;
  return out;
}

// A match that can read on past its line (through LF bytes, which [^x] and \s take) must not
// make each line cost the rest of the text: these took time in the square of the text's length,
// minutes for the ones here, and take a fraction of a second. Measured as a ratio: four times the
// lines cost about four times as much, where they cost sixteen.
TEST(ContentSearchCost, MatchesRunningPastTheirLineCostLinearTime) {
  struct Case {
    std::string pattern;
    std::string line;
    std::size_t lines;
    bool hits;  // every line gives a hit, or none does
  };
  const Case cases[] = {
      {"[ab][^x]*", "a b y\n", 200'000, true},        // no required text
      {"a[^x]*$", "a b y\n", 200'000, true},          // $: a whole-text match must start in the line
      {"a[^x]*$", "a b y\r\n", 200'000, true},       // ... whose own text ends before the CR
      {"\\s+$", "\n", 400'000, false},
      {"\\b[éa][^x]*", "é b y\n", 100'000, true},    // Unicode boundaries: the Pike machine
      {"\\w$|\\s[^x]*\\z", "a b\r\n", 200'000, true},  // own match by the line's end; whole-text to \z
  };
  for (const Case& c : cases) {
    const bool ended = ends_within(std::chrono::seconds(60), [&] {
      return costs_linearly(
          [&](std::size_t lines) {
            const std::string text = repeated(c.line, lines);
            auto compiled = cs::compile(re(c.pattern));
            ContentResults r;
            cs::search_text(*compiled, text, "p", lines, lines, r);
            return r.hits.size() == (c.hits ? lines : 0);
          },
          c.lines);
    });
    EXPECT_TRUE(ended) << c.pattern;
  }
}

// A pattern is read once, whatever it repeats: a class with many "[:" that open no class, each
// looked at up to the pattern's end for a ":]", took time in the square of its length. Measured
// as a ratio: a pattern four times as long costs about four times as much.
TEST(ContentSearchCost, PatternsAreReadInTimeLinearInTheirLength) {
  const bool ended = ends_within(std::chrono::seconds(60), [&] {
    return costs_linearly(
        [](std::size_t opened) {
          // Each "[" that opens no class opens a nested one, which one "]" does not close.
          auto compiled = cs::compile(re("[" + repeated("[:", opened) + "a]"));
          return !compiled && compiled.error().to_string().ends_with("error: unclosed character class");
        },
        200'000);
  });
  EXPECT_TRUE(ended);
}

// The working memory of the engines, which grows with the program, is allocated once per search
// rather than once per match (the Pike machine's) or per call (RE2's, where its lazy DFA had no
// room for such a program). Fresh memory is counted by the page faults that first touch it,
// with large blocks given back to the kernel when freed, so that a block per match would be
// fresh each time: 10,000 matches of a program of 100,000 instructions.
TEST(ContentSearchCost, EngineMemoryOncePerSearch) {
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  auto compiled = cs::compile(re("é\\b|a{100000}"));
  ASSERT_TRUE(compiled.has_value());
  const std::string text = repeated("é é é é é é é é é é\n", 1'000);
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  ContentResults r;
  cs::search_text(*compiled, text, "p", 10'000, 10'000, r);
  ::getrusage(RUSAGE_THREAD, &after);
  EXPECT_EQ(r.hits.size(), 1'000u);
  EXPECT_EQ(r.hits.back().ranges.size(), 10u);
  // A block of 400 KB per match would fault a million times.
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 10'000);
}

// The room a search sets aside for its hits is address space it may not get: a process limited
// in it still searches, growing the list as hits come.
TEST(ContentSearchCost, RoomForHitsIsAHintAProcessMayBeRefused) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer aborts where the allocation would fail";
  TempDir t;
  put(t / "f", "foo\nfoo\n");
  // 64 MiB more than the process holds: less than 2^22 hits take.
  const bool ended = within_address_space(std::size_t{64} << 20, [&] {
    ContentLimits limits = wide();
    limits.max_hits = limits.max_hits_per_file = std::uint64_t{1} << 22;
    try {
      const auto r = cs::search({t.str()}, lit("foo"), limits);
      return r && r->hits.size() == 2;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  EXPECT_TRUE(ended);
}

// A line's matches are looked for only as far as its excerpt can show them: a line of a million
// matches took memory for every one (2.2 GB and 25 s or more for a line of 100 MB), and ran a
// process limited in its address space out of it. Under a bound that a list of this line's
// matches outgrows many times, it gives its one hit with the excerpt that all its matches give.
TEST(ContentSearchCost, LongLineCostsWhatItsExcerptShows) {
  constexpr std::size_t kMatches = std::size_t{1} << 20;
  const std::string line = std::string(100, 'x') + repeated("a", kMatches);
  TempDir t;
  put(t / "f", "first\n" + line + "\nend\n");
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (std::size_t i = 100; i < line.size(); ++i) all.emplace_back(i, i + 1);
  const auto [text, ranges] = cs::excerpt(line, all);
  ASSERT_EQ(ranges.size(), 160u);  // the window's 200 characters from 40 before the first match
  ContentLimits limits = wide();
  limits.max_hits = limits.max_hits_per_file = 10;
  limits.max_file_bytes = 2 * line.size();
  for (const ContentQuery& q : {lit("a"), re("a+?"), re("[a-c]")}) {
    const auto same = [&] {
      const auto r = cs::search({t.str()}, q, limits);
      return r && r->hits.size() == 1 && r->hits[0].line == 2 && r->hits[0].column == 101 &&
             r->hits[0].text == text &&
             std::equal(r->hits[0].ranges.begin(), r->hits[0].ranges.end(), ranges.begin(), ranges.end());
    };
    if (kSanitized) {  // the same hit, without the bound
      EXPECT_TRUE(same()) << q.pattern;
      continue;
    }
    // A list of every match takes 16 MiB, and 24 MiB as it grows there; the search needs 4 MiB.
    EXPECT_TRUE(within_address_space(std::size_t{8} << 20, same)) << q.pattern;
  }
}

// Memory the search cannot get ends the search with an error, not the process: here a line that
// cannot be held, and a pattern whose programs cannot.
TEST(ContentSearchCost, MemoryRefusedIsAnErrorNotACrash) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer aborts where the allocation would fail";
  TempDir t;
  put(t / "long/f", repeated("a", std::size_t{64} << 20) + "\n");
  put(t / "short/f", "a\n");
  ContentLimits limits = wide();
  limits.max_file_bytes = std::uint64_t{1} << 30;
  const std::pair<std::string, ContentQuery> cases[] = {{t / "long", lit("b")}, {t / "short", re("\\pL{75}")}};
  for (const auto& [root, q] : cases) {
    const bool ended = within_address_space(std::size_t{16} << 20, [&] {
      const auto r = cs::search({root}, q, limits);
      return !r && r.error().os_code() == ENOMEM;
    });
    EXPECT_TRUE(ended) << root << " " << q.pattern;
  }
  EXPECT_TRUE(within_address_space(std::size_t{16} << 20, [] {
    const auto compiled = cs::compile(re("\\pL{75}"));
    return !compiled && compiled.error().os_code() == ENOMEM;
  }));
}

// A FIFO that takes a walked file's name before the file is read is skipped at once: the read
// opens without waiting for a writer, and only a regular file is read.
TEST(ContentSearchRead, FifoInPlaceOfTheFileSkippedWithoutWaiting) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "swapped").c_str(), 0600), 0);
  cs::ReadBuffers buffers;
  std::string got;
  const cs::PieceFn keep = [&](std::string_view piece, bool) {
    got += piece;
    return true;
  };
  const bool ended = ends_within(std::chrono::seconds(30), [&] {
    return cs::read_file(t / "swapped", 1u << 20, true, buffers, keep) == cs::Read::Skip;
  });
  EXPECT_TRUE(ended);
  put(t / "file", "x\n");
  EXPECT_EQ(cs::read_file(t / "file", 1u << 20, true, buffers, keep), cs::Read::Text);
  EXPECT_EQ(got, "x\n");
}

// A regular file whose read would wait (/proc/kmsg once its messages are read, a trace pipe) is a
// stream with no end: skipped at once, not waited on until the kernel writes more, which held the
// search past its deadline. A non-blocking pipe that stays open stands in for it, as no such file
// can be made here without draining the kernel's.
TEST(ContentSearchRead, StreamThatWouldWaitSkippedWithoutWaiting) {
  for (const bool whole : {true, false}) {
    for (const std::string& before : {std::string(), std::string("a line\n"), repeated("a line\n", 4000)}) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
      const UniqueFd in(ends[0]);
      const UniqueFd out(ends[1]);
      ASSERT_EQ(::write(out.get(), before.data(), before.size()), static_cast<ssize_t>(before.size()));
      const bool skipped = ends_within(std::chrono::seconds(10), [&] {
        cs::ReadBuffers buffers;
        return cs::read_opened(in.get(), 0, 1u << 20, whole, buffers, [](std::string_view, bool) { return true; }) ==
               cs::Read::Skip;
      });
      EXPECT_TRUE(skipped) << whole << " " << before.size();
    }
  }
}

// A file is read until a read gives nothing, not to its first short read: a /proc file says it
// is empty and comes a page at a time, so only its first page was searched (3 of 8 processors).
TEST(ContentSearchRead, FileWhoseLengthSaysEmptyReadToItsEnd) {
  const std::string cpuinfo = "/proc/cpuinfo";
  struct stat st {};
  ASSERT_EQ(::stat(cpuinfo.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0);
  const std::string whole = slurp(cpuinfo);
  if (whole.size() <= 4096) GTEST_SKIP() << "a processor list of one page only";
  // Read a piece of lines at a time, and whole (a pattern whose lines' hits depend on the rest).
  for (const ContentQuery& q : {lit("processor"), re("^processor\\b|x\\z")}) {
    const Found expected = rg(cpuinfo, q);
    EXPECT_GT(expected.size(), 1u) << q.pattern;
    EXPECT_EQ(found(run({cpuinfo}, q)), expected) << q.pattern;
  }
  // Still within the size limit, by the bytes read.
  ContentLimits limits = wide();
  limits.max_file_bytes = whole.size() / 2;
  EXPECT_EQ(run({cpuinfo}, lit("processor"), limits).files_searched, 0u);
}

TEST(ContentSearchRegex, CompileFailuresAreInvalidInput) {
  auto bad = cs::compile({"(a", true, false, true, false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
  EXPECT_FALSE(bad.error().root_message().empty());
  std::string huge;
  for (int i = 0; i < 7; ++i) huge += "\\pL{1000}";
  auto big = cs::compile(re(huge));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().root_message(), "Compiled regex exceeds size limit of 8388608 bytes.");
  EXPECT_TRUE(cs::compile({"\\pL{80}", true, false, true, false}).has_value());
}

}  // namespace
}  // namespace wexo::host
