// Our gitignore matcher against git itself: a generated table of pattern files and paths, each
// decided by the matcher and by `git check-ignore --no-index` in a scratch repository.
#include "host/gitignore/gitignore.h"

#include <random>

#include <gtest/gtest.h>

#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::put;
using testing::sh;
using testing::TempDir;
namespace fs = std::filesystem;

struct Case {
  std::string rules;  // the .gitignore content
  std::string path;   // relative to the .gitignore's directory
  bool is_dir;
};

// git's answer also counts an ignored ancestor directory: it does not look inside one. The
// matcher judges one entry, so the table asks it about each ancestor the same way git does.
bool ours(const Gitignore& g, const Case& c) {
  for (std::size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1))
    if (g.matched(c.path.substr(0, slash), true) == Gitignore::Match::Ignored) return true;
  return g.matched(c.path, c.is_dir) == Gitignore::Match::Ignored;
}

std::vector<Case> fixed_cases() {
  return {
      {"foo/**/bar\n", "foo/bar", false},       {"foo/**/bar\n", "foo/x/y/bar", false},
      {"**/foo\n", "x/y/foo", false},           {"**/foo\n", "foo", true},
      {"a/**\n", "a/x/y", false},               {"a/**\n", "a", true},
      {"a**/b\n", "axx/y/b", false},            {"a**/b\n", "a/b", false},
      {"\\ \n", " ", false},                    {"a\\ \n", "a ", false},
      {"a \n", "a", false},                     {"a \\\n", "a \\", false},
      {"[[:space:]]x\n", " x", false},          {"[[:alpha:]]\n", "q", false},
      {"[[:foo:]]\n", "f", false},              {"[a-\n", "a", false},
      {"\\#a\n", "#a", false},                  {"#a\n", "#a", false},
      {"\\!a\n", "!a", false},                  {"!a\n*\n", "a", false},
      {"*\n!a\n", "a", false},                  {"a/\n", "a", false},
      {"a/\n", "a", true},                      {"/a\n", "b/a", false},
      {"a\r\n", "a", false},                    {"\xEF\xBB\xBF" "a\n", "a", false},
      {"x/*/z\n", "x/y/z", false},              {"x/*/z\n", "x/y/w/z", false},
      {"*.log\n!keep.log\n", "d/keep.log", false}, {"d/\n!d/k\n", "d/k", false},
      {"[!a]\n", "b", false},                   {"[^a]\n", "a", false},
      {"[]]\n", "]", false},                    {"[a-]\n", "-", false},
      {"?\n", "ab", false},                     {"a?c\n", "a/c", false},
      {"**\n", "x/y", false},                   {"/**/x\n", "x", false},
      {"foo//\n", "foo", true},                 {"\\\n", "x", false},
      {"a/**/**/b\n", "a/b", false},            {"**/**/**/x\n", "p/q/x", false},
      {"**/a/**/a/**/b\n", "a/a/a/b", false},   {"a/**/**/b/**/c\n", "a/b/x/b/c", true},
  };
}

// Random pattern files over a small alphabet of names, so that patterns and paths often meet: up
// to `max_lines` rules of up to `max_parts` components each.
std::vector<Case> generated_cases(int files, int paths_per_file, int max_lines = 4, int max_parts = 3) {
  std::mt19937 rng(20261214);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const std::vector<std::string> pattern_parts = {
      "a", "b", "ab", "foo", "x.log", "*", "?", "**", "*.log", "a*", "*b", "[ab]", "[!a]", "[^b]", "[a-c]*",
      "[[:alpha:]]", "[[:digit:]]*", "\\*", "f?o", "*o*", "b*a", "\\#x", "a b", "[]a]", "**"};
  const std::vector<std::string> names = {"a",  "b",  "ab", "foo", "x.log", "f1o", "#x", "!a", "*",
                                          "a b", "[a]", "9", "ba", "abc", "foo.log", "bca", "o"};
  std::vector<Case> out;
  for (int f = 0; f < files; ++f) {
    std::string rules;
    const int lines = 1 + static_cast<int>(rng() % max_lines);
    for (int l = 0; l < lines; ++l) {
      if (chance(8)) rules += "#" + pick(names) + "\n";
      if (chance(5)) rules += "\n";
      std::string line;
      if (chance(20)) line += "!";
      if (chance(25)) line += "/";
      const int parts = 1 + static_cast<int>(rng() % max_parts);
      for (int p = 0; p < parts; ++p) line += (p ? "/" : "") + pick(pattern_parts);
      if (chance(25)) line += "/";
      if (chance(8)) line += chance(50) ? "  " : "\\ ";
      rules += line + (chance(10) ? "\r\n" : "\n");
    }
    for (int p = 0; p < paths_per_file; ++p) {
      std::string path;
      const int depth = 1 + static_cast<int>(rng() % 3);
      for (int d = 0; d < depth; ++d) path += (d ? "/" : "") + pick(names);
      out.push_back({rules, path, chance(40)});
    }
  }
  return out;
}

TEST(GitignoreAgainstGit, AgreesOnAGeneratedTable) {
  std::vector<Case> cases = fixed_cases();
  for (auto& c : generated_cases(300, 4)) cases.push_back(std::move(c));
  // Files of many rules, some longer than 64 tokens: their positions share and cross words.
  for (auto& c : generated_cases(40, 8, 120, 40)) cases.push_back(std::move(c));
  ASSERT_GE(cases.size(), 1000u);

  // One directory per case, holding the case's .gitignore and its path.
  TempDir t;
  const std::string repo = t / "repo";
  fs::create_directories(repo);
  const std::string env = "HOME=" + t.str() + " XDG_CONFIG_HOME=" + t.str() + " GIT_CONFIG_NOSYSTEM=1 ";
  sh("cd " + testing::quoted(repo) + " && " + env + "git init -q");
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = repo + "/c" + std::to_string(i);
    put(dir + "/.gitignore", cases[i].rules);
    const std::string full = dir + "/" + cases[i].path;
    if (cases[i].is_dir)
      fs::create_directories(full);
    else
      put(full, "");
    input += "c" + std::to_string(i) + "/" + cases[i].path + '\0';
  }
  put(t / "input", input);
  const std::string got = sh("cd " + testing::quoted(repo) + " && " + env +
                             "git check-ignore --no-index -v -n -z --stdin < ../input | tr '\\0' '\\n'");

  // Four fields per path: source, line number, pattern, path.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1)
    fields.push_back(got.substr(start, nl - start));
  fields.push_back(got.substr(start));
  ASSERT_EQ(fields.size(), cases.size() * 4);

  std::size_t disagreements = 0, ignored = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& pattern = fields[i * 4 + 2];
    const bool git_ignored = !fields[i * 4].empty() && !pattern.starts_with("!");
    ignored += git_ignored;
    const Case& c = cases[i];
    if (ours(Gitignore::from_content(c.rules), c) != git_ignored) {
      ++disagreements;
      ADD_FAILURE() << "case " << i << ": rules [" << c.rules << "] path [" << c.path << "] dir " << c.is_dir
                    << ": git says " << git_ignored << " (pattern [" << pattern << "])";
    }
  }
  EXPECT_EQ(disagreements, 0u);
  // The table must exercise both answers, or agreeing would prove little.
  EXPECT_GT(ignored, cases.size() / 10);
  EXPECT_GT(cases.size() - ignored, cases.size() / 10);
}

}  // namespace
}  // namespace wexo::host
