// Content search with its limits on a small tree written once per process into a scratch
// directory, one file of which holds fuzzed bytes. The input: a flags byte (bit 0 case
// sensitive, 1 whole word, 2 regular expression, 3 hidden files too, 4 the query from the
// input, 5 a small file-size limit), a byte for the query's length (or, with bit 4 clear, which
// fixed query), a byte of hit limits and a byte of file limits; the rest is the query and then
// the fuzzed file's contents.
//
// A query that does not compile is an invalid-input error. Every hit's ranges lie inside its
// one-line excerpt, in order; the limits hold; a search cut short by them says so and finds
// the first of the hits a search without limits finds; the fuzzed file's hits are what searching
// its text in memory gives; and a case-sensitive literal finds what its escaped expression finds.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "scratch.h"
#include "host/content_search/search.h"

namespace {

namespace cs = wexo::host::content_search;
using wexo::host::ContentHit;
using wexo::host::ContentLimits;
using wexo::host::ContentQuery;
using wexo::host::ContentResults;

// The scratch tree, made on first use and removed when the process ends.
const std::string& scratch() {
  static const std::string root = [] {
    const std::string tmpl = wexo::fuzz::make_scratch_dir("content");
    wexo::fuzz::put_file(tmpl + "/.gitignore", "build/\n*.log\n!keep.log\n");
    wexo::fuzz::put_file(tmpl + "/a.txt", "foo food Foo\n   a.b axb\r\nFOO_bar école ÉCOLE café\nx-foo-y fooo\n");
    wexo::fuzz::put_file(tmpl + "/keep.log", "foo in a kept log\n");
    wexo::fuzz::put_file(tmpl + "/run.log", "foo in an ignored log\n");
    wexo::fuzz::put_file(tmpl + "/build/out.txt", "foo built\n");
    wexo::fuzz::put_file(tmpl + "/.cfg/hidden.txt", "foo hidden\ncafé\n");
    wexo::fuzz::put_file(tmpl + "/src/deep/c.rs", std::string(300, 'x') + " foo " + std::string(300, 'y') + "\n\tfoo\tbar\n");
    wexo::fuzz::put_file(tmpl + "/src/zero.bin", std::string("foo\0bar\n", 8));
    wexo::fuzz::put_file(tmpl + "/src/fuzzed.txt", "");
    return tmpl;
  }();
  return root;
}

constexpr std::string_view kQueries[] = {"foo", "école", "a.b", "^\\s*foo", "\\bfoo\\w*", "(?i)CAFÉ", "$", "o", "[", "x*"};

void check_hit(const ContentHit& h) {
  WEXO_FUZZ_CHECK(h.line >= 1 && h.column >= 1);
  WEXO_FUZZ_CHECK(wexo::unicode::is_valid_utf8(h.text));
  WEXO_FUZZ_CHECK(h.text.view().find('\n') == std::string::npos);
  WEXO_FUZZ_CHECK(!h.ranges.empty());
  std::uint32_t last_end = 0;
  for (const auto& r : h.ranges) {
    WEXO_FUZZ_CHECK(r.start < r.end && r.end <= h.text.size());
    WEXO_FUZZ_CHECK(r.start >= last_end);
    last_end = r.end;
  }
}

// Whether `part` is `whole` with hits left out: the same hits in the same order.
bool cut_from(const std::vector<ContentHit>& part, const std::vector<ContentHit>& whole) {
  std::size_t w = 0;
  for (const ContentHit& h : part) {
    while (w < whole.size() && !(whole[w] == h)) ++w;
    if (w == whole.size()) return false;
    ++w;
  }
  return true;
}

}  // namespace

WEXO_FUZZ_TARGET(content_search)(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string& root = scratch();
  const unsigned flags = data[0];
  std::string_view rest = wexo::fuzz::text_of(data + 4, size - 4);
  ContentQuery query;
  query.case_sensitive = flags & 1;
  query.whole_word = flags & 2;
  query.regex = flags & 4;
  query.show_hidden = flags & 8;
  if (flags & 16) {
    const std::size_t n = std::min<std::size_t>(data[1], rest.size());
    query.pattern = std::string(rest.substr(0, n));
    rest.remove_prefix(n);
  } else {
    query.pattern = std::string(kQueries[data[1] % std::size(kQueries)]);
  }
  const std::string_view contents = rest;
  const std::string fuzzed = root + "/src/fuzzed.txt";
  wexo::fuzz::put_file(fuzzed, contents);

  ContentLimits tight;
  tight.max_hits = 1 + data[2] % 8;
  tight.max_hits_per_file = (data[2] >> 3) % 4;  // 0 counts as 1
  tight.max_files = 1 + data[3] % 8;
  tight.max_file_bytes = flags & 32 ? 64 : 1u << 20;
  tight.max_millis = 600'000;
  ContentLimits wide{100'000, 100'000, 1'000'000, tight.max_file_bytes, 600'000};

  const auto compiled = cs::compile(query);
  const auto all = cs::search({root}, query, wide);
  const auto cut = cs::search({root}, query, tight);
  if (query.pattern.empty()) {
    WEXO_FUZZ_CHECK(all && all->hits.empty() && cut && cut->hits.empty());
    return 0;
  }
  if (!compiled) {
    WEXO_FUZZ_CHECK(compiled.error().kind() == wexo::ErrorKind::InvalidInput);
    WEXO_FUZZ_CHECK(!compiled.error().to_string().empty());
    WEXO_FUZZ_CHECK(!all && all.error() == compiled.error() && !cut && cut.error() == compiled.error());
    return 0;
  }
  WEXO_FUZZ_CHECK(all && cut);

  for (const auto& h : all->hits) check_hit(h);
  WEXO_FUZZ_CHECK(!all->truncated);
  WEXO_FUZZ_CHECK(cut->hits.size() <= tight.max_hits);
  WEXO_FUZZ_CHECK(cut->files_searched <= tight.max_files);
  std::map<std::string, std::uint64_t> per_file;
  for (const auto& h : cut->hits) WEXO_FUZZ_CHECK(++per_file[h.path.str()] <= std::max<std::uint64_t>(1, tight.max_hits_per_file));
  WEXO_FUZZ_CHECK(cut_from(cut->hits, all->hits));
  if (!cut->truncated) {
    WEXO_FUZZ_CHECK(cut->hits == all->hits);
    WEXO_FUZZ_CHECK(cut->files_searched == all->files_searched);
  }

  // The fuzzed file, searched in memory as the walk reads it.
  const bool read = contents.size() <= wide.max_file_bytes &&
                    contents.substr(0, std::min<std::size_t>(contents.size(), 8000)).find('\0') == std::string_view::npos;
  const std::string text = wexo::unicode::lossy(contents);
  ContentResults memory;
  if (read) cs::search_text(*compiled, text, fuzzed, 1'000'000, 1'000'000, memory);
  std::vector<ContentHit> from_file;
  for (const auto& h : all->hits)
    if (h.path == fuzzed) from_file.push_back(h);
  WEXO_FUZZ_CHECK(from_file == memory.hits);

  if (query.case_sensitive && !query.regex && !query.whole_word) {
    ContentQuery escaped = query;
    escaped.regex = true;
    escaped.pattern = cs::escape(query.pattern);
    const auto as_regex = cs::compile(escaped);
    WEXO_FUZZ_CHECK(as_regex.has_value());
    ContentResults by_regex;
    cs::search_text(*as_regex, text, fuzzed, 1'000'000, 1'000'000, by_regex);
    ContentResults by_literal;
    cs::search_text(*compiled, text, fuzzed, 1'000'000, 1'000'000, by_literal);
    WEXO_FUZZ_CHECK(by_regex.hits == by_literal.hits);
  }
  return 0;
}
