// Our gitignore matcher against git itself: a generated table of pattern files and paths, each
// decided by the matcher and by `git check-ignore --no-index` in a scratch repository.
#include "host/gitignore/gitignore.h"

#include <fmt/format.h>

#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "host/gitignore/chain.h"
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

// Makes each of `paths` (relative to `repo`; a directory where `is_dir` says so) in a fresh
// repository there, and asks `git check-ignore --no-index` about all of them: for each, the
// pattern that decided it ("!" first for a re-inclusion), empty for none.
std::vector<std::string> git_patterns(const TempDir& t, const std::string& repo, const std::vector<std::string>& paths,
                                      const std::function<bool(std::size_t)>& is_dir) {
  fs::create_directories(repo);
  const std::string env = "HOME=" + t.str() + " XDG_CONFIG_HOME=" + t.str() + " GIT_CONFIG_NOSYSTEM=1 ";
  sh("cd " + testing::quoted(repo) + " && " + env + "git init -q");
  std::string input;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string full = repo + "/" + paths[i];
    if (is_dir(i))
      fs::create_directories(full);
    else
      put(full, "");
    input += paths[i] + '\0';
  }
  put(t / "input", input);
  const std::string got = sh("cd " + testing::quoted(repo) + " && " + env + "git check-ignore --no-index -v -n -z --stdin < " +
                             testing::quoted(t / "input") + " | tr '\\0' '\\n'");
  // Four fields per path: source, line number, pattern, path.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1)
    fields.push_back(got.substr(start, nl - start));
  fields.push_back(got.substr(start));
  if (fields.size() != paths.size() * 4) {
    ADD_FAILURE() << "git gave " << fields.size() << " fields for " << paths.size() << " paths";
    return {};
  }
  std::vector<std::string> patterns;
  for (std::size_t i = 0; i < paths.size(); ++i) patterns.push_back(fields[i * 4].empty() ? "" : fields[i * 4 + 2]);
  return patterns;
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
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = "c" + std::to_string(i);
    put(repo + "/" + dir + "/.gitignore", cases[i].rules);
    paths.push_back(dir + "/" + cases[i].path);
  }
  const std::vector<std::string> patterns = git_patterns(t, repo, paths, [&](std::size_t i) { return cases[i].is_dir; });
  ASSERT_EQ(patterns.size(), cases.size());

  std::size_t disagreements = 0, ignored = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& pattern = patterns[i];
    const bool git_ignored = !pattern.empty() && !pattern.starts_with("!");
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

// Large rules files as monorepos and templates make them, and a package's own file below a large
// root file, judged through the chain and by git: every rule git applies applies here, however
// many wildcard rules a file holds and however many files lie on the way down. Past a bound on
// wildcard positions a file had no rules at all (plain "node_modules" included), and files below
// a root file near it lost theirs.

const char* const kHeader = "node_modules\n*.pyc\n.env\ncoverage/\n";

// Six rules per package, two with wildcards, one re-inclusion of what a wildcard rule ignores.
std::string packages(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string p = fmt::format("/packages/pkg-{:03}", i);
    out += fmt::format("{0}/*.tsbuildinfo\n{0}/**/*.log\n{0}/build/\n{0}/.turbo\n!{0}/debug.log\n{0}/secrets.json\n", p);
  }
  return out;
}

// Wildcard rules after all the packages' ones: a re-inclusion of what they ignore, and rules that
// decide over a header rule at the other end of the file.
const char* const kFooter = "!*.keep.log\n/packages/*/tmp-*\n!packages/pkg-00*/keep.pyc\n";

const char* const kNode =
    "logs\n*.log\nnpm-debug.log*\nyarn-debug.log*\nyarn-error.log*\nlerna-debug.log*\n.pnpm-debug.log*\n"
    "report.[0-9]*.[0-9]*.[0-9]*.[0-9]*.json\npids\n*.pid\n*.seed\n*.pid.lock\nlib-cov\ncoverage\n*.lcov\n.nyc_output\n"
    ".grunt\nbower_components\n.lock-wscript\nbuild/Release\nnode_modules/\njspm_packages/\nweb_modules/\n*.tsbuildinfo\n"
    ".npm\n.eslintcache\n.stylelintcache\n.rpt2_cache/\n.rts2_cache_cjs/\n.node_repl_history\n*.tgz\n.yarn-integrity\n"
    ".env\n.env.*.local\n!.env.example\n.cache\n.parcel-cache\n.next\nout\n.nuxt\ndist\n.vuepress/dist\n.temp\n"
    ".docusaurus\n.serverless/\n.fusebox/\n.dynamodb/\n.tern-port\n.vscode-test\n.yarn/cache\n.yarn/unplugged\n"
    ".yarn/build-state.yml\n.yarn/install-state.gz\n.pnp.*\n.vscode/*\n!.vscode/settings.json\n!.vscode/extensions.json\n";
const char* const kPython =
    "__pycache__/\n*.py[cod]\n*$py.class\n*.so\n.Python\nbuild/\ndevelop-eggs/\ndist/\ndownloads/\neggs/\n.eggs/\n"
    "lib/\nlib64/\nparts/\nsdist/\nvar/\nwheels/\n*.egg-info/\n.installed.cfg\n*.egg\nMANIFEST\n*.manifest\n*.spec\n"
    "pip-log.txt\npip-delete-this-directory.txt\nhtmlcov/\n.tox/\n.nox/\n.coverage\n.coverage.*\nnosetests.xml\n"
    "coverage.xml\n*.cover\n*.py,cover\n.hypothesis/\n.pytest_cache/\n*.mo\n*.pot\nlocal_settings.py\ndb.sqlite3\n"
    "instance/\n.webassets-cache\n.scrapy\ndocs/_build/\ntarget/\n.ipynb_checkpoints\nprofile_default/\n"
    "ipython_config.py\n__pypackages__/\ncelerybeat-schedule\ncelerybeat.pid\n*.sage.py\n.venv\nenv/\nvenv/\nENV/\n"
    ".spyderproject\n.ropeproject\n/site\n.mypy_cache/\n.dmypy.json\ndmypy.json\n.pyre/\n.pytype/\ncython_debug/\n";
const char* const kJetBrains =
    ".idea/**/workspace.xml\n.idea/**/tasks.xml\n.idea/**/usage.statistics.xml\n.idea/**/dictionaries\n"
    ".idea/**/shelf\n.idea/**/aws.xml\n.idea/**/contentModel.xml\n.idea/**/dataSources/\n.idea/**/dataSources.ids\n"
    ".idea/**/dataSources.local.xml\n.idea/**/sqlDataSources.xml\n.idea/**/dynamic.xml\n.idea/**/uiDesigner.xml\n"
    ".idea/**/dbnavigator.xml\n.idea/**/gradle.xml\n.idea/**/libraries\ncmake-build-*/\n.idea/**/mongoSettings.xml\n"
    "*.iws\nout/\n.idea_modules/\natlassian-ide-plugin.xml\n.idea/replstate.xml\n.idea/sonarlint/\n"
    "com_crashlytics_export_strings.xml\ncrashlytics.properties\ncrashlytics-build.properties\nfabric.properties\n"
    ".idea/httpRequests\n.idea/caches/build_file_checksums.ser\n*.iml\n";

struct Scenario {
  std::string what;
  std::vector<std::pair<std::string, std::string>> files;  // where a .gitignore is, what it holds
  std::vector<std::pair<std::string, bool>> paths;         // relative to the root; a directory or not
};

// Entries that meet each kind of rule of package `i`, and entries that none of them ignores.
void package_paths(Scenario& s, int i) {
  const std::string p = fmt::format("packages/pkg-{:03}/", i);
  for (const char* f : {"a.tsbuildinfo", "src/a.tsbuildinfo", "x.log", "src/deep/x.log", "debug.log", "src/debug.log",
                        "src/x.keep.log", "build/out.js", ".turbo", "src/m.pyc", "keep.pyc", ".env", "src/index.ts",
                        "secrets.json", "sub/secrets.json", "tmp-1", "src/tmp-1", "node_modules/x/index.js"})
    s.paths.emplace_back(p + f, false);
  for (const char* d : {"build", "src/build", "node_modules", "coverage", "src/.env"}) s.paths.emplace_back(p + d, true);
}

// Packages spread over the file, its first and last included, so that rules of every part of it
// are met.
void sample_packages(Scenario& s, int count) {
  std::set<int> picked = {0, 1, 7, count / 2, count - 2, count - 1};
  for (int k = 1; k < 12; ++k) picked.insert(count * k / 12);
  for (const int i : picked) package_paths(s, i);
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  for (const int count : {150, 400, 2'000}) {
    Scenario s{fmt::format("{} packages", count), {{"", kHeader + packages(count) + kFooter}}, {}};
    sample_packages(s, count);
    s.paths.emplace_back("packages/pkg-x/m.pyc", false);
    s.paths.emplace_back("other/.env", false);
    out.push_back(std::move(s));
  }
  {
    std::string rules = kHeader;
    for (int i = 0; i < 400; ++i) rules += fmt::format("/services/svc-{:03}/*/build/\n", i);
    rules += "!/services/svc-399/keep/build/\n";
    Scenario s{"400 services", {{"", rules}}, {}};
    for (const int i : {0, 1, 133, 200, 290, 291, 398, 399}) {
      const std::string p = fmt::format("services/svc-{:03}/", i);
      for (const char* d : {"api/build", "keep/build", "a/b/build", "build", "api/node_modules"}) s.paths.emplace_back(p + d, true);
      for (const char* f : {"api/build/x.o", "web/build", "api/x.pyc"}) s.paths.emplace_back(p + f, false);
    }
    out.push_back(std::move(s));
  }
  {
    Scenario s{"templates and 150 packages", {{"", std::string(kNode) + kPython + kJetBrains + packages(150) + kFooter}}, {}};
    sample_packages(s, 150);
    for (const char* d : {"logs", ".next", "out", "src/out", "__pycache__", "x.egg-info", "cmake-build-debug", ".venv",
                          "dist", "build", ".idea/dataSources", "lib"})
      s.paths.emplace_back(d, true);
    for (const char* f : {"npm-debug.log.1", "report.1.2.3.4.json", "report.x.json", "a.py", "a.pyc", "a$py.class",
                          ".idea/workspace.xml", ".idea/a/b/tasks.xml", "x.iml", ".vscode/settings.json",
                          ".vscode/launch.json", ".env.example", ".env.dev.local", ".pnp.cjs", "site/x", "src/site",
                          "build/Release/x.node", ".coverage.abc", "README.md", "x.tgz"})
      s.paths.emplace_back(f, false);
    out.push_back(std::move(s));
  }
  {
    // The root file near the bound that used to be counted down the whole way, and a package's
    // own file of templates below it.
    Scenario s{"nested", {{"", kHeader + packages(140) + kFooter}, {"packages/pkg-007/", std::string(kNode) + kJetBrains}}, {}};
    sample_packages(s, 140);
    const std::string p = "packages/pkg-007/";
    for (const char* d : {"logs", ".next", "out", "src/out", "cmake-build-debug", "dist", "lib"})
      s.paths.emplace_back(p + d, true);
    for (const char* f : {"npm-debug.log.1", "report.1.2.3.4.json", ".idea/workspace.xml", ".idea/a/tasks.xml", "x.iml",
                          ".vscode/settings.json", ".vscode/launch.json", ".env.example", "src/a.ts", "pids"})
      s.paths.emplace_back(p + f, false);
    out.push_back(std::move(s));
  }
  return out;
}

TEST(GitignoreAgainstGit, LargeFilesAndFilesBelowThemAgreeThroughTheChain) {
  for (const Scenario& s : scenarios()) {
    TempDir t;
    const std::string repo = t / "repo";
    for (const auto& [dir, rules] : s.files) put(repo + "/" + dir + ".gitignore", rules);
    std::vector<std::string> paths;
    for (const auto& [path, is_dir] : s.paths) paths.push_back(path);
    const std::vector<std::string> patterns = git_patterns(t, repo, paths, [&](std::size_t i) { return s.paths[i].second; });
    ASSERT_EQ(patterns.size(), paths.size()) << s.what;

    // git does not look inside an ignored directory: ask the chain about each ancestor first.
    GitignoreChain chain;
    const auto ours = [&](const std::string& path, bool is_dir) {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (chain.is_ignored(repo + "/" + path.substr(0, slash), true, repo)) return true;
      return chain.is_ignored(repo + "/" + path, is_dir, repo);
    };
    std::size_t disagreements = 0, ignored = 0, reincluded = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const bool git_ignored = !patterns[i].empty() && !patterns[i].starts_with("!");
      ignored += git_ignored;
      reincluded += patterns[i].starts_with("!");
      if (ours(paths[i], s.paths[i].second) != git_ignored && ++disagreements <= 10)
        ADD_FAILURE() << s.what << ": " << paths[i] << (s.paths[i].second ? "/" : "") << ": git says " << git_ignored
                      << " (pattern [" << patterns[i] << "])";
    }
    EXPECT_EQ(disagreements, 0u) << s.what << ", of " << paths.size();
    // Both answers, and re-inclusions, or agreeing would prove little.
    EXPECT_GT(ignored, paths.size() / 4) << s.what;
    EXPECT_GT(paths.size() - ignored, paths.size() / 10) << s.what;
    if (s.what != "400 services") {
      EXPECT_GT(reincluded, 0u) << s.what;
    }
  }
}

}  // namespace
}  // namespace wexo::host
