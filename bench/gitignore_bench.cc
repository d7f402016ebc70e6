// Deciding the ignored flag of 100,000 paths under a tree with nested .gitignore files: the
// gitignore chain (a fresh cache each round, so every file is read and compiled) against
// `git check-ignore --no-index --stdin` on the same paths. Then what wildcard rules cost at
// their worst: rules like "**/abc*", which keep every position of the automaton alive through a
// path, 1,168 of them (one set's bound) and 9,300; 100 lookups of paths of 310 bytes and 4 KiB
// each, and a content search with a 1 s budget over 3,000 ignored files 3.5 KiB deep, each beside
// git deciding the same paths. Last, a monorepo's large root file, as ordinary large files are.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "base/child.h"
#include "bench_support.h"
#include "host/content_search/search.h"
#include "host/gitignore/chain.h"
#include "host/gitignore/gitignore.h"

namespace {

namespace fs = std::filesystem;

// A scratch repository whose .gitignore holds `rules`.
struct Repo {
  std::string root;
  explicit Repo(const std::string& rules) {
    std::string tmpl = (fs::temp_directory_path() / "wexo-ignore-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    put(".gitignore", rules);
    const std::string env = "HOME=" + root + " XDG_CONFIG_HOME=" + root + " GIT_CONFIG_NOSYSTEM=1 ";
    if (std::system(("cd " + root + " && " + env + "git init -q").c_str()) != 0) std::abort();
  }
  ~Repo() { fs::remove_all(root); }
  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;

  void put(const std::string& rel_path, const std::string& content) const {
    fs::create_directories(fs::path(root + "/" + rel_path).parent_path());
    std::ofstream(root + "/" + rel_path, std::ios::binary | std::ios::trunc) << content;
  }
  // `paths` NUL-terminated in the file `name`, for git's standard input; the file's path.
  std::string input(const std::string& name, const std::vector<std::string>& paths) const {
    std::string bytes;
    for (const auto& p : paths) bytes += p + '\0';
    put(name, bytes);
    return root + "/" + name;
  }
};

// `git check-ignore --no-index --stdin` in `root` over the paths in the file `input`; how many
// it ignores, none when it did not start.
std::optional<std::size_t> git_decides(const std::string& root, const std::string& input) {
  wexo::proc::Command c("git");
  c.arg("-C").arg(root).arg("check-ignore").arg("--no-index").arg("--stdin").arg("-z");
  c.set_env("HOME", root).set_env("XDG_CONFIG_HOME", root).set_env("GIT_CONFIG_NOSYSTEM", "1");
  // GIT_FLUSH=0: git writes its answers in blocks instead of flushing after every path.
  c.set_env("GIT_FLUSH", "0");
  c.in = wexo::proc::Stdio::from(wexo::UniqueFd(::open(input.c_str(), O_RDONLY | O_CLOEXEC)));
  c.out = wexo::proc::Stdio::piped();
  c.err = wexo::proc::Stdio::null();  // its warnings about paths past its own bound on them
  auto child = wexo::proc::spawn(c);
  if (!child) return std::nullopt;
  std::string out;
  (void)wexo::read_up_to(child->out.get(), SIZE_MAX, out);
  (void)child->wait();
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), 0));
}

void git_benchmark(benchmark::State& s, const std::string& root, const std::string& input) {
  std::size_t ignored = 0;
  for (auto _ : s) {
    const auto n = git_decides(root, input);
    if (!n) return s.SkipWithError("git did not start");
    ignored = *n;
  }
  s.counters["ignored"] = static_cast<double>(ignored);
}

// The chain (a fresh one each round, so that every file is read and compiled) over `rel`.
void chain_benchmark(benchmark::State& s, const std::string& root, const std::vector<std::string>& rel) {
  std::vector<std::string> full;
  for (const auto& r : rel) full.push_back(root + "/" + r);
  std::size_t ignored = 0;
  for (auto _ : s) {
    wexo::host::GitignoreChain chain;
    ignored = 0;
    for (const auto& p : full) ignored += chain.is_ignored(p, false, root);
  }
  s.counters["ignored"] = static_cast<double>(ignored);
}

struct Tree {
  Repo repo{"*.log\n!keep.log\ntmp*\n/dist\n*.swp\n"};
  std::vector<std::string> rel;  // paths relative to the root
  std::string input;             // the file of the same paths for git

  Tree() {
    std::vector<std::string> dirs;
    for (int d = 0; d < 10; ++d) {
      const std::string top = "pkg" + std::to_string(d);
      repo.put(top + "/.gitignore", "*.o\n!important.o\n/local\nnode_modules/\n*.py[cod]\n");
      dirs.push_back(top);
      for (int s = 0; s < 10; ++s) {
        const std::string sub = top + "/mod" + std::to_string(s);
        if (s % 2 == 0) repo.put(sub + "/.gitignore", "*.tmp\ncache/\n!*.keep.tmp\ndoc/**/*.html\n");
        repo.put(sub + "/deep/.gitignore", "**/gen/*.c\nx?y\n[Bb]uild*\n");
        dirs.push_back(sub);
        dirs.push_back(sub + "/deep");
        dirs.push_back(sub + "/deep/gen");
      }
    }
    const std::vector<std::string> names = {"main.c", "a.o", "important.o", "x.log", "keep.log", "tmpfile",
                                            "notes.txt", "b.tmp", "c.keep.tmp", "local", "xay", "Build.sh",
                                            "mod.pyc", "README.md", "index.html", "w.swp", "lib.rs", "dist"};
    std::mt19937 rng(42);
    for (int i = 0; i < 100'000; ++i) {
      std::string p = dirs[rng() % dirs.size()] + "/" + std::to_string(i % 50) + names[rng() % names.size()];
      if (i % 7 == 0) p = dirs[rng() % dirs.size()] + "/" + names[rng() % names.size()];
      rel.push_back(std::move(p));
    }
    // Directory by directory, as listings visit them; git re-reads a directory's .gitignore
    // each time the paths leave and re-enter it, so this order is git's best.
    std::sort(rel.begin(), rel.end());
    input = repo.input(".input", rel);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_GitignoreChain(benchmark::State& s) { chain_benchmark(s, tree().repo.root, tree().rel); }
void BM_GitCheckIgnore(benchmark::State& s) { git_benchmark(s, tree().repo.root, tree().input); }

BENCHMARK(BM_GitignoreChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitCheckIgnore)->Unit(benchmark::kMillisecond);

// "*.x", then `count` rules like "**/abc*": a lookup of "….x" runs them all, as the rule that
// decides comes first.
std::string alive_throughout(std::size_t count) {
  std::string rules = "*.x\n";
  for (std::size_t i = 0; i < count; ++i) {
    std::string letters;
    for (std::size_t k = 0, v = i; k < 3; ++k, v /= 26) letters += static_cast<char>('a' + v % 26);
    rules += "**/" + letters + "*\n";
  }
  return rules;
}

Repo& alive_repo(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Repo>> repos;
  auto& r = repos[count];
  if (!r) r = std::make_unique<Repo>(alive_throughout(count));
  return *r;
}

// `count` files "f0.x", "f1.x", … in a folder `bytes` deep (components of up to 200 bytes).
std::vector<std::string> deep_files(std::size_t bytes, int count) {
  std::string dir;
  while (dir.size() < bytes) dir += (dir.empty() ? "" : "/") + std::string(std::min<std::size_t>(200, bytes - dir.size()), '0');
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(dir + "/f" + std::to_string(i) + ".x");
  return out;
}

constexpr int kLookups = 100;

// 100 lookups of distinct paths `bytes` long, each from the start (no folder shared).
void BM_Lookup(benchmark::State& s, std::size_t rules, std::size_t bytes) {
  const auto g = wexo::host::Gitignore::from_content(alive_throughout(rules));
  const std::vector<std::string> paths = deep_files(bytes - 8, kLookups);
  std::size_t ignored = 0;
  for (auto _ : s) {
    ignored = 0;
    for (const auto& p : paths) ignored += g.matched(p, false) == wexo::host::Gitignore::Match::Ignored;
  }
  s.counters["ignored"] = static_cast<double>(ignored);
  s.counters["bytes"] = static_cast<double>(paths.front().size());
}

void BM_GitLookup(benchmark::State& s, std::size_t rules, std::size_t bytes) {
  Repo& repo = alive_repo(rules);
  git_benchmark(s, repo.root, repo.input(".input" + std::to_string(bytes), deep_files(bytes - 8, kLookups)));
}

// 3,000 files 3.5 KiB deep, all ignored by the rules, made once; their paths, relative.
const std::vector<std::string>& ignored_files(Repo& repo) {
  static std::map<std::string, std::vector<std::string>> made;
  auto& files = made[repo.root];
  if (files.empty()) {
    files = deep_files(3'500, 3'000);
    for (const auto& f : files) repo.put(f, "x\n");
  }
  return files;
}

// A content search for "x" with a budget of 1 s: every file is ignored, so it finds nothing, and
// what it costs is the rules' lookups (or the budget).
void BM_SearchIgnored(benchmark::State& s, std::size_t rules) {
  Repo& repo = alive_repo(rules);
  ignored_files(repo);
  wexo::host::ContentQuery q;
  q.pattern = "x";
  std::size_t searched = 0;
  bool truncated = false;
  for (auto _ : s) {
    auto found = wexo::host::content_search::search({repo.root}, q, {10, 5, 100'000, 1u << 20, 1'000});
    if (!found) return s.SkipWithError("the search failed");
    searched = found->files_searched;
    truncated = found->truncated;
  }
  s.counters["searched"] = static_cast<double>(searched);
  s.counters["truncated"] = truncated;
}

void BM_GitSearchIgnored(benchmark::State& s, std::size_t rules) {
  Repo& repo = alive_repo(rules);
  git_benchmark(s, repo.root, repo.input(".input-search", ignored_files(repo)));
}

// A monorepo's root file of 2,000 packages (six rules each, two with wildcards: 4,000 wildcard
// rules, fourteen sets) under a few header rules, and 4,000 paths in 400 of its packages.
struct Monorepo {
  Repo repo{rules()};
  std::vector<std::string> rel;
  std::string input;

  static std::string rules() {
    std::string out = "node_modules\n*.pyc\n.env\ncoverage/\n";
    for (int i = 0; i < 2'000; ++i) {
      const std::string p = "/packages/pkg-" + std::to_string(i);
      out += p + "/*.tsbuildinfo\n" + p + "/**/*.log\n" + p + "/build/\n" + p + "/.turbo\n!" + p + "/debug.log\n" + p +
             "/secrets.json\n";
    }
    return out;
  }
  Monorepo() {
    const std::vector<std::string> names = {"a.tsbuildinfo", "src/x.log", "debug.log", "build", "src/index.ts",
                                            "m.pyc", "secrets.json", "src/deep/y.log", ".env", "README.md"};
    for (int i = 0; i < 2'000; i += 5)
      for (const auto& n : names) rel.push_back("packages/pkg-" + std::to_string(i) + "/" + n);
    std::sort(rel.begin(), rel.end());
    input = repo.input(".input", rel);
  }
};

Monorepo& monorepo() {
  static Monorepo m;
  return m;
}

void BM_Monorepo(benchmark::State& s) { chain_benchmark(s, monorepo().repo.root, monorepo().rel); }
void BM_GitMonorepo(benchmark::State& s) { git_benchmark(s, monorepo().repo.root, monorepo().input); }

BENCHMARK(BM_Monorepo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitMonorepo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_GitignoreChain", "BM_GitCheckIgnore"},
                                                            {"BM_Monorepo", "BM_GitMonorepo"}};
  for (const std::size_t rules : {std::size_t{1'168}, std::size_t{9'300}}) {
    for (const std::size_t bytes : {std::size_t{310}, std::size_t{4'096}}) {
      const std::string name = "Lookup/" + std::to_string(rules) + "rules/" + std::to_string(bytes) + "B";
      benchmark::RegisterBenchmark(("BM_" + name).c_str(), BM_Lookup, rules, bytes)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Git" + name).c_str(), BM_GitLookup, rules, bytes)->Unit(benchmark::kMillisecond);
      pairs.emplace_back("BM_" + name, "BM_Git" + name);
    }
    const std::string name = "SearchIgnored/" + std::to_string(rules) + "rules";
    benchmark::RegisterBenchmark(("BM_" + name).c_str(), BM_SearchIgnored, rules)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark(("BM_Git" + name).c_str(), BM_GitSearchIgnored, rules)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    pairs.emplace_back("BM_" + name, "BM_Git" + name);
  }
  bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
